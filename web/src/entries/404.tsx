import { mountPage } from "../components/AppRoot";
import { NotFoundPage } from "../pages/PlaceholderPage";

mountPage("/404", <NotFoundPage />);
