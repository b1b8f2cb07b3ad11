// Messages and the message loop: sending (straight to the window procedure), posting (into the
// queue), peeking and removing queued messages by window and number range, dispatching, timers
// on the screen's clock, quitting, and processing what is pending (also from inside a handler).
//
// The queue yields posted and input messages first, in order, then WM_PAINT for a window that
// needs painting, then WM_TIMER for a timer that is due (one per timer, however late it is).
//
// Everything here belongs to the screen thread, except PostMessage, which any thread may call.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/gui/Messages.h"

// PeekMessage options.
inline constexpr uint32_t PM_NOREMOVE = 0x0000;
inline constexpr uint32_t PM_REMOVE = 0x0001;
inline constexpr uint32_t PM_NOYIELD = 0x0002;

// Calls the window procedure at once and answers its result (0 for a stale window).
intptr_t SendMessage(HWND window, uint32_t msg, uintptr_t wParam, intptr_t lParam);
// Queues a message for the window; false for a stale window. Any thread.
bool PostMessage(HWND window, uint32_t msg, uintptr_t wParam, intptr_t lParam);
// Queues WM_QUIT with the exit code.
void PostQuitMessage(int exitCode);

// Looks for a message of the window (0: any) whose number lies in min..max (both 0: any);
// with PM_REMOVE takes it from the queue. Answers false when none is waiting. WM_PAINT is
// produced for a window that needs painting (removing it does not validate the window); WM_TIMER
// for a due timer (removing it restarts the timer's interval).
bool PeekMessage(TMsg& msg, HWND window, uint32_t min, uint32_t max, uint32_t remove);
// Waits for a message and removes it; false when it is WM_QUIT.
bool GetMessage(TMsg& msg, HWND window, uint32_t min, uint32_t max);
// Hands a message to its window procedure; exceptions are reported through the application's
// exception handler, never passed on.
intptr_t DispatchMessage(const TMsg& msg);
// Character messages are produced by the screen already; kept for the loop's shape.
inline bool TranslateMessage(const TMsg&) { return false; }
// Waits until a message may be waiting.
void WaitMessage();

// The time and mouse position of the message last taken from the queue.
uint32_t GetMessageTime();
TPoint GetMessagePos();
// Milliseconds on the screen's clock (wrapping at 2^32).
uint32_t GetTickCount();

// --- Timers ---
// Starts or restarts the window's timer id: WM_TIMER (WParam id) every interval milliseconds
// (at least 10). Answers id, or 0 for a stale window.
uintptr_t SetTimer(HWND window, uintptr_t id, uint32_t intervalMs);
bool KillTimer(HWND window, uintptr_t id);
// When the next timer is due (milliseconds on the screen clock), or false when none runs.
bool NextTimerDue(uint64_t& due);

// --- The loop ---
// A filter sees every message the loop takes before it is dispatched and answers true when it
// handled it (the controls' key notices, hints). Filters run in the order they were added.
using TMessageFilter = std::function<bool(TMsg& msg)>;
// Answers an id for RemoveMessageFilter.
int AddMessageFilter(TMessageFilter filter);
void RemoveMessageFilter(int id);

// Takes one message and handles it (filters, then dispatch); false when none was waiting.
// WM_QUIT sets Terminated.
bool ProcessMessage();
// Handles every message that is waiting, paints and due timers included, and returns.
void ProcessMessages();
// Handles one message, waiting for it when none is waiting.
void HandleMessage();
// WM_QUIT was taken by ProcessMessage.
bool Terminated();
void ResetTerminated();

// Empties the queue and stops every timer (tests start from an empty queue).
void ResetMessageQueue();
// Number of queued (posted and input) messages.
size_t QueuedMessageCount();

// --- For the input layer ---
// Queues an input message; key and button transitions (vk with down) are applied to the
// keyboard state when the message is taken (vk 0: none).
void PostInputMessage(const TMsg& msg, uint16_t vk, bool down);
