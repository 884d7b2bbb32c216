// Records of the AI conversation that cross the desktop command bridge.

export interface ChatMessage {
  role: string;
  content: string;
}

export interface AiChatRequest {
  messages: ChatMessage[];
  persona: string;
  difficulty: string;
  subject: string;
  knowledge_points?: string[];
  course_goal?: string;
  course_id?: string;
}
