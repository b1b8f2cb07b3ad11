/*
 * Carries the progress, log and data-lost events of a cursor or a statement over the connection to
 * the client, and brings the client's answers back into the by-reference arguments of the event.
 * The Want methods install a handler on the borrowed cursor or statement; during the operation the
 * handler hands its arguments, with the thread object, to one of the shared senders, which writes
 * the blocks through SendCallback. The destructors empty the events again, so the cursor or
 * statement must outlive its callbacks object. Handlers that were set before are not put back.
 */
#include "server/ServerCursorCallbacks.h"

#include "engine/core/StringRoutines.h"
#include "engine/sql/QueryStatement.h"
#include "engine/tables/DataCursor.h"
#include "engine/tables/RemoteMessage.h"
#include "server/ServerThread.h"

// ---- The senders ---------------------------------------------------------------------------

namespace servercallbacks {

// One-way: no reader is passed and the last argument is false, unlike the two senders that take an
// answer.
void SendPercent(TBaseThread* thread, uint16_t percent) {
  thread->SendCallback(cbPercent, [&](TMessageWriter& w) { w.WriteU16(percent); }, false);
}

// The present value of abort goes out with the percent and is replaced only when an answer is
// read. The result of SendCallback is not used, so without an answer the caller's value stands.
void AskAbort(TBaseThread* thread, uint16_t percent, bool& abort) {
  thread->SendCallback(
      cbAbortProgress,
      [&](TMessageWriter& w) {
        w.WriteU16(percent);
        w.WriteBool(abort);
      },
      true, [&](TMessageReader& r) { abort = r.ReadBool(); });
}

void SendStep(TBaseThread* thread, const std::string& step, uint16_t percent) {
  thread->SendCallback(cbProgress, [&](TMessageWriter& w) {
    w.WriteText(ToShortString(step));
    w.WriteU16(percent);
  }, false);
}

void SendLog(TBaseThread* thread, const std::string& line) {
  thread->SendCallback(cbLog, [&](TMessageWriter& w) { w.WriteText(ToShortString(line)); }, false);
}

// Both flags go out with their present values and come back in the same order, proceed before
// stopAsking; swapping the two reads would swap the answers.
void AskDataLost(TBaseThread* thread, uint8_t cause, const std::string& context, bool& proceed, bool& stopAsking) {
  // No answer (a broken connection, a time-out) is no consent: nothing is given up unasked.
  const bool answered = thread->SendCallback(
      cbDataLost,
      [&](TMessageWriter& w) {
        w.WriteU8(cause);
        w.WriteText(ToShortString(context));
        w.WriteBool(proceed);
        w.WriteBool(stopAsking);
      },
      true,
      [&](TMessageReader& r) {
        proceed = r.ReadBool();
        stopAsking = r.ReadBool();
      });
  // Needed because proceed may come in as true: after a time-out it would otherwise still be true
  // here. stopAsking is not reset.
  if (!answered) proceed = false;
}

}  // namespace servercallbacks

using namespace servercallbacks;

// ---- Cursors -------------------------------------------------------------------------------

TCursorCallbacks::~TCursorCallbacks() {
  // The installed events hold this object's address, so one left behind would call into a
  // destroyed object. Clearing all four needs no record of which were installed.
  Cursor->SetProgressEvent({});
  Cursor->SetSteppedProgressEvent({});
  Cursor->SetLogEvent({});
  Cursor->SetDataLostEvent({});
}

// A false flag leaves the event as it is; it does not remove a handler installed earlier.
void TCursorCallbacks::WantPercent(bool wanted) {
  if (wanted) Cursor->SetProgressEvent(TCursorProgressEvent::Of<&TCursorCallbacks::Percent>(this));
}

void TCursorCallbacks::WantSteps(bool wanted) {
  if (wanted) Cursor->SetSteppedProgressEvent(TCursorSteppedProgressEvent::Of<&TCursorCallbacks::Step>(this));
}

void TCursorCallbacks::WantLog(bool wanted) {
  if (wanted) Cursor->SetLogEvent(TCursorLogEvent::Of<&TCursorCallbacks::Log>(this));
}

void TCursorCallbacks::WantDataLost(bool wanted) {
  if (wanted) Cursor->SetDataLostEvent(TCursorDataLostEvent::Of<&TCursorCallbacks::DataLost>(this));
}

void TCursorCallbacks::Percent(TDataCursor*, uint16_t percent) { SendPercent(Thread, percent); }

void TCursorCallbacks::Step(TDataCursor*, const std::string& step, uint16_t percent) {
  SendStep(Thread, step, percent);
}

void TCursorCallbacks::Log(TDataCursor*, const std::string& line) { SendLog(Thread, line); }

void TCursorCallbacks::DataLost(TDataCursor*, uint8_t cause, const std::string& context, bool& proceed,
                                bool& stopAsking) {
  AskDataLost(Thread, cause, context, proceed, stopAsking);
}

// ---- Statements ----------------------------------------------------------------------------

TStatementCallbacks::~TStatementCallbacks() {
  Statement->SetProgressEvent({});
  Statement->SetAbortProgressEvent({});
  Statement->SetSteppedProgressEvent({});
  Statement->SetLogEvent({});
  Statement->SetDataLostEvent({});
}

// One flag governs three events, so a client that asks for progress must also be ready to answer
// the abort question.
void TStatementCallbacks::WantProgress(bool wanted) {
  if (!wanted) return;
  Statement->SetProgressEvent(TStatementProgressEvent::Of<&TStatementCallbacks::Percent>(this));
  Statement->SetAbortProgressEvent(TStatementAbortProgressEvent::Of<&TStatementCallbacks::Abortable>(this));
  Statement->SetSteppedProgressEvent(TStatementSteppedProgressEvent::Of<&TStatementCallbacks::Step>(this));
}

void TStatementCallbacks::WantLog(bool wanted) {
  if (wanted) Statement->SetLogEvent(TStatementLogEvent::Of<&TStatementCallbacks::Log>(this));
}

void TStatementCallbacks::WantDataLost(bool wanted) {
  if (wanted) Statement->SetDataLostEvent(TStatementDataLostEvent::Of<&TStatementCallbacks::DataLost>(this));
}

void TStatementCallbacks::Percent(TQueryStatement*, uint16_t percent) { SendPercent(Thread, percent); }

// abort is the statement's own variable, so the client's answer is in place when this handler
// returns.
void TStatementCallbacks::Abortable(TQueryStatement*, uint16_t percent, bool& abort) {
  AskAbort(Thread, percent, abort);
}

void TStatementCallbacks::Step(TQueryStatement*, const std::string& step, uint16_t percent) {
  SendStep(Thread, step, percent);
}

void TStatementCallbacks::Log(TQueryStatement*, const std::string& line) { SendLog(Thread, line); }

void TStatementCallbacks::DataLost(TQueryStatement*, uint8_t cause, const std::string& context, bool& proceed,
                                   bool& stopAsking) {
  AskDataLost(Thread, cause, context, proceed, stopAsking);
}
