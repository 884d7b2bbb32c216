#pragma once
// Names of the native events the page listens for. Native code emits them through CommandEnv::emit;
// the shell delivers each to every listener of that name, in the order emitted.

namespace qz {

// The streaming chat's progress; every payload carries the clientRequestId of the call that caused it.
inline constexpr char kAiChatStreamEvent[] = "qz-ai-chat-stream";

}  // namespace qz
