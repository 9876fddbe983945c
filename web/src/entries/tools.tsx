import { mountPage } from "../components/AppRoot";
import { PlaceholderPage } from "../pages/PlaceholderPage";

mountPage("/tools", <PlaceholderPage title="Tool Dravik" />);
