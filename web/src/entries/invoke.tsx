import { mountPage } from "../components/AppRoot";
import { PlaceholderPage } from "../pages/PlaceholderPage";

mountPage("/invoke", <PlaceholderPage title="Invoca" />);
