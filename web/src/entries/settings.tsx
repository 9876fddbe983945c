import { mountPage } from "../components/AppRoot";
import { SettingsPage } from "../pages/SettingsPage";

mountPage("/settings", <SettingsPage />);
