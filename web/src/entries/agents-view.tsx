import { mountPage } from "../components/AppRoot";
import { AgentViewPage } from "../pages/AgentViewPage";

mountPage("/agents/view", <AgentViewPage />);
