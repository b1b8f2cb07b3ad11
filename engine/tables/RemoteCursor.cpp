// TDataCursor: the request routine of a remote cursor. Every converted remote branch of the
// cursor is this routine with its blocks: the session lock is held for the whole round trip,
// callbacks included, so one connection serves one request at a time.
#include <vector>

#include "engine/core/EngineErrors.h"
#include "engine/tables/DataCursor.h"
#include "engine/tables/DataSession.h"
#include "engine/tables/Filter.h"
#include "engine/tables/RemoteMessage.h"

void TDataCursor::ReadReply(void* destination, size_t count) {
  if (GetSession()->Reply().Read(destination, count) != count) RaiseError(GetEngine(), VARURU_UNCOMPRESS);
}

void TDataCursor::RemoteRequest(uint16_t code, const std::function<void(TMessageWriter&)>& write,
                                const std::function<void(TMessageReader&)>& read) {
  GetSession()->RemoteRequest(
      code,
      [&](TMessageWriter& w) {
        w.WriteU32(RemoteHandle);
        if (write) write(w);
      },
      read, [this](uint16_t kind) { return ServeCallback(kind); });
}

bool TDataCursor::ServeCallback(uint16_t kind) {
  TDataSession* session = GetSession();
  TMessageReader& r = session->Reply();
  switch (kind) {
    case cbFilter: {
      const TFilter* filter = nullptr;
      for (const auto& f : Filters)
        if (f->IsCallback) {
          filter = f.get();
          break;
        }
      bool passes = false;
      if (filter != nullptr) {
        std::vector<uint8_t> record(RecordSize, 0);
        ReadReply(record.data(), record.size());
        passes = filter->Passes(record.data(), r.ReadU32());
      }
      session->AnswerCallback([&](TMessageWriter& w) { w.WriteBool(passes); });
      return true;
    }
    case cbPercent:
      DoProgress(r.ReadU16());
      return true;
    case cbLog:
      DoLog(r.ReadText());
      return true;
    case cbProgress: {
      const std::string step = r.ReadText();
      DoSteppedProgress(step, r.ReadU16());
      return true;
    }
    case cbDataLost: {
      const uint8_t cause = r.ReadU8();
      const std::string context = r.ReadText();
      bool proceed = r.ReadBool();
      bool stopAsking = r.ReadBool();
      DoDataLost(cause, context, proceed, stopAsking);
      session->AnswerCallback([&](TMessageWriter& w) {
        w.WriteBool(proceed);
        w.WriteBool(stopAsking);
      });
      return true;
    }
    default:
      return false;
  }
}
