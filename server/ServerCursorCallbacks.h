// TCursorCallbacks: a server cursor's events answered by callbacks to the client (kinds 2, 4, 5
// and 6 of RemoteMessage.h) for the time of one operation. Each event is installed only when
// the client asked for it by its flag; all are cleared when the object goes, whatever the
// operation raised.
#pragma once

#include <cstdint>
#include <string>

class TBaseThread;
class TDataCursor;

class TCursorCallbacks {
 public:
  TCursorCallbacks(TBaseThread* thread, TDataCursor* cursor) : Thread(thread), Cursor(cursor) {}
  ~TCursorCallbacks();
  TCursorCallbacks(const TCursorCallbacks&) = delete;
  TCursorCallbacks& operator=(const TCursorCallbacks&) = delete;

  void WantPercent(bool wanted);   // kind 2: u16 percent
  void WantSteps(bool wanted);     // kind 4: the step and its percent
  void WantLog(bool wanted);       // kind 5: a log line
  void WantDataLost(bool wanted);  // kind 6: asks, the client's answer taken

 private:
  void Percent(TDataCursor* sender, uint16_t percent);
  void Step(TDataCursor* sender, const std::string& step, uint16_t percent);
  void Log(TDataCursor* sender, const std::string& line);
  void DataLost(TDataCursor* sender, uint8_t cause, const std::string& context, bool& proceed, bool& stopAsking);

  TBaseThread* Thread;
  TDataCursor* Cursor;
};
