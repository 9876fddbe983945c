import { mountPage } from "../components/AppRoot";
import { ReceiptsPage } from "../periphery/ReceiptsPage";

mountPage("/receipts", <ReceiptsPage />);
