#include "server/ServerCursorCallbacks.h"

#include "engine/tables/DataCursor.h"
#include "engine/tables/RemoteMessage.h"
#include "server/ServerThread.h"

TCursorCallbacks::~TCursorCallbacks() {
  Cursor->SetProgressEvent({});
  Cursor->SetSteppedProgressEvent({});
  Cursor->SetLogEvent({});
  Cursor->SetDataLostEvent({});
}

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

void TCursorCallbacks::Percent(TDataCursor*, uint16_t percent) {
  Thread->SendCallback(cbPercent, [&](TMessageWriter& w) { w.WriteU16(percent); }, false);
}

void TCursorCallbacks::Step(TDataCursor*, const std::string& step, uint16_t percent) {
  Thread->SendCallback(cbProgress, [&](TMessageWriter& w) {
    w.WriteText(step.substr(0, 255));
    w.WriteU16(percent);
  }, false);
}

void TCursorCallbacks::Log(TDataCursor*, const std::string& line) {
  Thread->SendCallback(cbLog, [&](TMessageWriter& w) { w.WriteText(line.substr(0, 255)); }, false);
}

void TCursorCallbacks::DataLost(TDataCursor*, uint8_t cause, const std::string& context, bool& proceed,
                                bool& stopAsking) {
  Thread->SendCallback(
      cbDataLost,
      [&](TMessageWriter& w) {
        w.WriteU8(cause);
        w.WriteText(context.substr(0, 255));
        w.WriteBool(proceed);
        w.WriteBool(stopAsking);
      },
      true,
      [&](TMessageReader& r) {
        proceed = r.ReadBool();
        stopAsking = r.ReadBool();
      });
}
