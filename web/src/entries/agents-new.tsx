import { mountPage } from "../components/AppRoot";
import { PlaceholderPage } from "../pages/PlaceholderPage";

mountPage("/agents/new", <PlaceholderPage title="Nuovo Agente" />);
