// The events of a server cursor or statement answered by callbacks to the client (kinds 2 to 6
// of RemoteMessage.h) for the time of one operation. Each event is installed only when the
// client asked for it by its flag; all are cleared when the object goes, whatever the
// operation raised. The senders below write each kind's blocks once for both.
#pragma once

#include <cstdint>
#include <string>

class TBaseThread;
class TDataCursor;
class TQueryStatement;

namespace servercallbacks {
void SendPercent(TBaseThread* thread, uint16_t percent);                             // kind 2
void AskAbort(TBaseThread* thread, uint16_t percent, bool& abort);                   // kind 3
void SendStep(TBaseThread* thread, const std::string& step, uint16_t percent);       // kind 4
void SendLog(TBaseThread* thread, const std::string& line);                          // kind 5
void AskDataLost(TBaseThread* thread, uint8_t cause, const std::string& context, bool& proceed,
                 bool& stopAsking);                                                  // kind 6
}  // namespace servercallbacks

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
  void Percent(TDataCursor*, uint16_t percent);
  void Step(TDataCursor*, const std::string& step, uint16_t percent);
  void Log(TDataCursor*, const std::string& line);
  void DataLost(TDataCursor*, uint8_t cause, const std::string& context, bool& proceed, bool& stopAsking);

  TBaseThread* Thread;
  TDataCursor* Cursor;
};

class TStatementCallbacks {
 public:
  TStatementCallbacks(TBaseThread* thread, TQueryStatement* statement) : Thread(thread), Statement(statement) {}
  ~TStatementCallbacks();
  TStatementCallbacks(const TStatementCallbacks&) = delete;
  TStatementCallbacks& operator=(const TStatementCallbacks&) = delete;

  void WantProgress(bool wanted);  // kinds 2, 3 and 4
  void WantLog(bool wanted);       // kind 5
  void WantDataLost(bool wanted);  // kind 6

 private:
  void Percent(TQueryStatement*, uint16_t percent);
  void Abortable(TQueryStatement*, uint16_t percent, bool& abort);
  void Step(TQueryStatement*, const std::string& step, uint16_t percent);
  void Log(TQueryStatement*, const std::string& line);
  void DataLost(TQueryStatement*, uint8_t cause, const std::string& context, bool& proceed, bool& stopAsking);

  TBaseThread* Thread;
  TQueryStatement* Statement;
};
