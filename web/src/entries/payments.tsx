import { mountPage } from "../components/AppRoot";
import { PaymentsPage } from "../periphery/PaymentsPage";

mountPage("/payments", <PaymentsPage />);
