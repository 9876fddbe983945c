import { mountPage } from "../components/AppRoot";
import { InvokePage } from "../periphery/InvokePage";

mountPage("/invoke", <InvokePage />);
