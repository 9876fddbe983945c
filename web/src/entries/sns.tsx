import { mountPage } from "../components/AppRoot";
import { SnsPage } from "../periphery/SnsPage";

mountPage("/sns", <SnsPage />);
