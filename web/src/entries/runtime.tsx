import { mountPage } from "../components/AppRoot";
import { PlaceholderPage } from "../pages/PlaceholderPage";

mountPage("/runtime", <PlaceholderPage title="Runtime" />);
