import { mountPage } from "../components/AppRoot";
import { PlaceholderPage } from "../pages/PlaceholderPage";

mountPage("/agents/view", <PlaceholderPage title="Agente" />);
