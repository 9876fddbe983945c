import { mountPage } from "../components/AppRoot";
import { ToolsPage } from "../periphery/ToolsPage";

mountPage("/tools", <ToolsPage />);
