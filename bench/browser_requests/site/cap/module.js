import { answer } from "./module-import.js";
import("./module-dynamic.js").then((m) => m.run(answer));
