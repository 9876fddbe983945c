import { mountBare } from "../components/AppRoot";
import { NotFoundPage } from "../pages/NotFoundPage";

mountBare(<NotFoundPage />);
