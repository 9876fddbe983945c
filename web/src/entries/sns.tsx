import { mountPage } from "../components/AppRoot";
import { PlaceholderPage } from "../pages/PlaceholderPage";

mountPage("/sns", <PlaceholderPage title="SNS Domains" />);
