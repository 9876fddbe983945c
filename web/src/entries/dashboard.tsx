import { mountPage } from "../components/AppRoot";
import { DashboardPage } from "../pages/DashboardPage";

mountPage("/dashboard", <DashboardPage />);
