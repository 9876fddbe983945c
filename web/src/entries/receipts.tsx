import { mountPage } from "../components/AppRoot";
import { PlaceholderPage } from "../pages/PlaceholderPage";

mountPage("/receipts", <PlaceholderPage title="Receipts" />);
