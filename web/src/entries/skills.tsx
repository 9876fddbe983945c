import { mountPage } from "../components/AppRoot";
import { SkillsPage } from "../periphery/SkillsPage";

mountPage("/skills", <SkillsPage />);
