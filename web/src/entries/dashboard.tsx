import { mountPage } from "../components/AppRoot";
import { PlaceholderPage } from "../pages/PlaceholderPage";

mountPage("/dashboard", <PlaceholderPage title="Dashboard" />);
