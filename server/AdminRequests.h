// TAdminThread: the connection thread of the admin port. It reads requests with the common
// framing (ServerThread.h) and hands each code to DispatchRequest (the admin dispatch), which
// runs one handler: the handshake, or a request of the handler table below for a logged-in
// admin user. Handlers read the configuration and change it (ServerConfig.h) or ask the server
// object (DataServer.h); every change acts on the main port at once.
//
// GATES, in order: 1 nothing (no reply); 10 re-connect and 0 connect (a refusal closes the
// connection after its reply); any other code without a session: 11308; 20 login; any other
// code before a login: 11308; then the table; a code not in it (the main port's cursors,
// tables and statements among them): 11308.
//
// HANDSHAKE (blocks as RemoteMessage.h writes them)
//   CODE NAME        REQUEST BLOCKS                                   REPLY VALUES
//      0 CONNECT     i64 version, b encrypted, t: computer name and   u32 session id, i64 40500,
//                    process id, u32 thread id                        t: "VARURUSV"
//                    refusals: 11286 version / 10000 not 4, 11277 not encrypted, 11283 address
//                    blocked; no connection limit
//     10 RECONNECT   i64 version (not checked), u32 session id,      -
//                    b encrypted, t: computer name, u32 thread id,
//                    16 bytes re-connect token (last)
//                    refusals: 11277, 11283, 11280 no such session (or wrong client or token)
//     20 LOGIN       u32 n, n bytes: the login block (RemoteMessage.h) 16 bytes re-connect token
//                    refusals: 11287 invalid login, 11289 not an admin user (logins-disabled
//                    is not asked here)
//     30 LOGOUT      -                                                no reply; the session ends
//
// HANDLER TABLE ("t:" a short string of at most 255 bytes; "names" a u32 count, then a t: per
// name; "event" the event fields: t: name, t: description, u8 run kind, f64 start date, f64 end
// date, f64 start time, f64 end time, u16 interval, 7 bytes day flags (Sunday first),
// u8 DaySelector, u8 Weekday, 12 bytes month flags (January first))
//   CODE NAME              REQUEST BLOCKS               CHECKS (in this order)        REPLY
//     40 SESSIONPARAMS     -                            -                             -
//    850 GETUSERNAMES      -                            -                             names
//    860 ADDUSER           t: user, t: password,        user empty 11290 (at once);   -
//                          t: description, u8 admin     exists 11292
//    870 MODIFYUSER        as ADDUSER                   missing 11291                 -
//    880 DELETEUSER        t: user                      missing 11291                 -
//    890 GETUSER           t: user                      missing 11291                 t: password,
//                                                                                     t: description,
//                                                                                     u8 admin
//    900 GETDBNAMES        -                            - (every database)            names
//    901 GETPROCNAMES      -                            - (those the user may run)    names
//    910 ADDDB             t: database, t: description, empty, "Memory" or            -
//                          t: directory                 "Remote_Query" 11293 (at
//                                                       once); directory not made
//                                                       11293; exists 11295
//    920 MODIFYDB          as ADDDB                     directory 11293; missing 11294 -
//    930 DELETEDB          t: database                  missing 11294                 -
//    940 GETDB             t: database                  missing 11294                 t: description,
//                                                                                     t: directory
//    950 GETDBUSERNAMES    t: database                  missing 11294                 names
//    960 ADDDBUSER         t: database, t: pattern,     pattern empty 11296 (at       -
//                          u32 rights                   once); database missing
//                                                       11294; exists 11298
//    970 MODIFYDBUSER      as ADDDBUSER                 database 11294; missing 11297 -
//    980 DELETEDBUSER      t: database, t: pattern      database 11294; missing 11297 -
//    990 GETDBUSER         t: database, t: pattern      database 11294; missing 11297 u32 rights
//    911 ADDPROC           t: procedure, t: description empty 11299 (at once);        -
//                                                       exists 11301
//    921 MODIFYPROC        as ADDPROC                   missing 11300                 -
//    931 DELETEPROC        t: procedure                 missing 11300                 -
//    941 GETPROC           t: procedure                 missing 11300                 t: description
//    951 GETPROCUSERNAMES  t: procedure                 missing 11300                 names
//    961 ADDPROCUSER       t: procedure, t: pattern,    pattern empty 11302 (at       -
//                          u32 rights                   once); procedure missing
//                                                       11300; exists 11304
//    971 MODIFYPROCUSER    as ADDPROCUSER               procedure 11300; missing      -
//                                                       11303
//    981 DELETEPROCUSER    t: procedure, t: pattern     procedure 11300; missing      -
//                                                       11303
//    991 GETPROCUSER       t: procedure, t: pattern     procedure 11300; missing      u32 rights
//                                                       11303
//   1000 GETEVENTNAMES     -                            -                             names
//   1010 ADDEVENT          event                        name empty 11305 (at once);   -
//                                                       exists 11307
//   1020 MODIFYEVENT       event                        missing 11306 (an empty name  -
//                                                       is just missing)
//   1030 DELETEEVENT       t: event                     missing 11306                 -
//   1040 GETEVENT          t: event                     missing 11306                 event without
//                                                                                     its name, then
//                                                                                     f64 LastRun
//   1050 MODIFYCONFIG      u8 logins disabled, u16 max connections, u16 connection   -
//                          time-out (below 60: 60), u16 dead-session interval,
//                          u16 dead-session expiry, u16 max dead sessions,
//                          t: temporary directory, names allowed addresses,
//                          names blocked addresses; the sweep re-armed at the interval
//   1060 GETCONFIG         -                            -                             as 1050's
//   1070 GETLOGCOUNT       -                            -                             u32
//   1080 GETLOGRECORD      u32 record number (from 1)   -                             416 bytes, the
//                                                                                     log record
//   1090 GETSERVERNAME     -                            -                             t:
//   1100 GETSERVERDESC     -                            -                             t:
//   1110 STARTSERVER       -                            the main port starts          -
//   1120 STOPSERVER        -                            the main port stops           -
//   1130 GETUPTIME         -                            -1 while stopped, else s      i64
//   1140 GETMEMORYUSAGE    -                            MiB allocated                 f64
//   1150 GETMAINPORT       -                            the bound port, else the      u32
//   1160 GETADMINPORT      -                            configured one                u32
//   1170 GETMAINADDRESS    -                            -                             t:
//   1180 GETADMINADDRESS   -                            -                             t:
//   1190 GETSESSIONS       -                            main-port sessions            u32
//   1200 GETCONNECTEDSESSIONS -                         those with a connection       u32
//   1210 GETSESSIONINFO    u32 number (1-based)         -                             u8 found; when
//                          found: u32 session id, f64 created, f64 last attach, t: user,
//                          t: address, u8 encrypted, t: last address
//   1220 DISCONNECTSESSION u32 session id               -                             u8 done
//   1230 REMOVESESSION     u32 session id               -                             u8 done
//   1240 GETDATETIME       -                            local time now                f64
//   1250 GETUTCDATETIME    -                            UTC now                       f64
//
// Error replies carry the context strings in the engine's roles: the user name or pattern
// second, the database third, the procedure eighth, the event ninth (the client puts its
// server address first). A failing request leaves the configuration unchanged.
//
// Threads: each admin connection on its own thread; the configuration and the server's locks
// serialise what handlers of several connections change. No handler holds a server lock
// while it re-arms a timer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "server/ServerThread.h"

class TDataServer;
class TStrings;
struct TConfigEventSchedule;

// The admin port's request codes beyond the handshake.
namespace AdminRequest {
enum : uint16_t {
  GetUserNames = 850,
  AddUser = 860,
  ModifyUser = 870,
  DeleteUser = 880,
  GetUser = 890,
  GetDatabaseNames = 900,
  GetProcedureNames = 901,
  AddDatabase = 910,
  AddProcedure = 911,
  ModifyDatabase = 920,
  ModifyProcedure = 921,
  DeleteDatabase = 930,
  DeleteProcedure = 931,
  GetDatabase = 940,
  GetProcedure = 941,
  GetDatabaseUserNames = 950,
  GetProcedureUserNames = 951,
  AddDatabaseUser = 960,
  AddProcedureUser = 961,
  ModifyDatabaseUser = 970,
  ModifyProcedureUser = 971,
  DeleteDatabaseUser = 980,
  DeleteProcedureUser = 981,
  GetDatabaseUser = 990,
  GetProcedureUser = 991,
  GetEventNames = 1000,
  AddEvent = 1010,
  ModifyEvent = 1020,
  DeleteEvent = 1030,
  GetEvent = 1040,
  ModifyConfig = 1050,
  GetConfig = 1060,
  GetLogCount = 1070,
  GetLogRecord = 1080,
  GetServerName = 1090,
  GetServerDescription = 1100,
  StartServer = 1110,
  StopServer = 1120,
  GetUptime = 1130,
  GetMemoryUsage = 1140,
  GetMainPort = 1150,
  GetAdminPort = 1160,
  GetMainAddress = 1170,
  GetAdminAddress = 1180,
  GetSessions = 1190,
  GetConnectedSessions = 1200,
  GetSessionInfo = 1210,
  DisconnectSession = 1220,
  RemoveSession = 1230,
  GetDateTime = 1240,
  GetUTCDateTime = 1250,
};
}  // namespace AdminRequest

class TAdminThread final : public TBaseThread {
 public:
  explicit TAdminThread(TDataServer* server);

  // The admin dispatch (see GATES above).
  void DispatchRequest(uint16_t code) override;

 protected:
  // Logs "Admin connection closed" and removes the admin session.
  void ConnectionEnd() override;
  std::string LogUserName() const override;
  uint32_t LogSessionId() const override;

 private:
  // The handshake: each sets its result itself, logs its outcome and replies; false refuses
  // the connection.
  bool HandleConnect();
  bool HandleReconnect();
  void HandleLogin();
  void HandleLogout();

  // The handler table, by the kind of thing each group reads or changes.
  void HandleUser(uint16_t code);
  void HandleDatabase(uint16_t code);
  void HandleDatabaseUser(uint16_t code);
  void HandleProcedure(uint16_t code);
  void HandleProcedureUser(uint16_t code);
  void HandleEvent(uint16_t code);
  void HandleModifyConfig();
  void HandleGetConfig();
  void HandleServerFacts(uint16_t code);
  void HandleSessions(uint16_t code);

  // A short string that must not be empty: emptyCode at once when it is.
  std::string ReadName(uint16_t emptyCode);
  // Exactly size bytes, else 15002.
  void ReadBytes(uint8_t* destination, size_t size);
  // A u32 count and that many short strings.
  std::vector<std::string> ReadNameList();
  // The event fields after the name.
  void ReadSchedule(TConfigEventSchedule& schedule);
  // A name list reply: its count, then each name cut to 255 bytes.
  void WriteNames(const TStrings& names);
  void WriteNames(const std::vector<std::string>& names);
};
