export type SectionId = "connection" | "benefits" | "share" | "profile";
