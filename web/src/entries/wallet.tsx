import { mountPage } from "../components/AppRoot";
import { WalletPage } from "../pages/WalletPage";

mountPage("/wallet", <WalletPage />);
