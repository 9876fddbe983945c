import { mountPage } from "../components/AppRoot";
import { AgentNewPage } from "../pages/AgentNewPage";

mountPage("/agents/new", <AgentNewPage />);
