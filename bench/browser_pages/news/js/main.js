import { markRead } from "./util.js";

markRead(document.querySelectorAll("article h2 a"));
