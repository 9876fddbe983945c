import { mountPage } from "../components/AppRoot";
import { AgentsPage } from "../pages/AgentsPage";

mountPage("/agents", <AgentsPage />);
