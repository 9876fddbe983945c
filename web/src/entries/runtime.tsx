import { mountPage } from "../components/AppRoot";
import { RuntimePage } from "../periphery/RuntimePage";

mountPage("/runtime", <RuntimePage />);
