import { mountPage } from "../components/AppRoot";
import { PlaceholderPage } from "../pages/PlaceholderPage";

mountPage("/skills", <PlaceholderPage title="BRQ Skills" />);
