import { mountPage } from "../components/AppRoot";
import { PlaceholderPage } from "../pages/PlaceholderPage";

mountPage("/agents", <PlaceholderPage title="My Agent" />);
