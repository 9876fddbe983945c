import { mountPage } from "../components/AppRoot";
import { PlaceholderPage } from "../pages/PlaceholderPage";

mountPage("/discovery", <PlaceholderPage title="Discovery" />);
