import { mountPage } from "../components/AppRoot";
import { DiscoveryPage } from "../periphery/DiscoveryPage";

mountPage("/discovery", <DiscoveryPage />);
