/*
 * Describes the components to the streaming system: for each class a chain names its parent, its
 * properties and the accessors that read and set them. Default and Stored belong to the property
 * named just before them. Stored conditions hold back an automatic session name, the value of an
 * unbound parameter and table definitions nobody asked to keep. The whole table is built once,
 * parents ahead of the classes derived from them, and the order of properties within a chain can
 * matter to the setters.
 */
#include "data/VaruruClasses.h"

#include <cstdint>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "platform/classlib/DBTypes.h"
#include "platform/classlib/Rtti.h"
#include "platform/dataset/DBCommon.h"
#include "platform/dataset/DataSetClasses.h"
#include "platform/dataset/DataSource.h"
#include "data/VaruruDBDataSet.h"
#include "data/VaruruDatabase.h"
#include "data/VaruruEngine.h"
#include "data/VaruruFunctions.h"
#include "data/VaruruSession.h"
#include "data/VaruruDataSet.h"
#include "data/VaruruParams.h"
#include "data/VaruruQuery.h"
#include "data/VaruruTable.h"
#include "data/VaruruTableDefs.h"

namespace {

// Settings narrower than 32 bits: the stream holds a 32-bit integer, and a value the setting
// cannot hold is refused rather than cut to its low bits.
template <typename C, typename V>
auto Wide(V (C::*get)() const) {
  // The lambda copies the member pointer, so it stays usable after this function returns. V is
  // deduced from the getter, so the call site need not name the setting's type.
  return [get](const C& c) { return static_cast<int32_t>((c.*get)()); };
}
// V is deduced from the setter's parameter, so the limits follow the setter if its type changes.
// For a uint16_t setting 32768 passes, while 65536 and -1 throw; a bare cast would turn them into
// 0 and 65535.
template <typename C, typename V>
auto Narrow(void (C::*set)(V)) {
  return [set](C& c, int32_t v) {
    // This holds for types narrower than 32 bits, which are promoted to int so that the comparison
    // is signed. With uint32_t, -1 would be compared as 4294967295 and slip through, so 32-bit
    // settings are registered with their plain accessors instead.
    if (v < std::numeric_limits<V>::min() || v > std::numeric_limits<V>::max()) {
      // Thrown before the setter runs, so the component keeps its former value.
      throw EConvertError("The value " + std::to_string(v) + " is out of the setting's range");
    }
    (c.*set)(static_cast<V>(v));
  };
}

}  // namespace

// May be called any number of times and from several threads. The property strings are the names a
// stored stream refers to, so renaming one cuts off the values saved under it, even when the C++
// accessors stay the same.
void RegisterVaruruClasses() {
  static std::once_flag once;
  // Callers that arrive during the first run wait until it is finished, so none goes on with a
  // half-built table. If the lambda throws, the flag stays unset and the next call starts again
  // from the top. Nothing inside may call RegisterVaruruClasses, since that call would wait for
  // itself.
  std::call_once(once, [] {
    // Runs first because TVARURUDataSet is registered further down as a descendant of TDataSet.
    RegisterDataSetClasses();
    // One list of names serves the four properties that hold a field type, so they share the same
    // spelling in a stream. Defaults are given as the enum's number, so a name's place in such a
    // list has to match the value it stands for.
    const std::vector<std::string>& fieldTypes = FieldTypeIdents();

    RegisterClass<TVARURUFunctionParam, TCollectionItem>("TVARURUFunctionParam")
        .Enum("DataType", fieldTypes, &TVARURUFunctionParam::DataType, &TVARURUFunctionParam::SetDataType)
        .Default(static_cast<int64_t>(ftUnknown));
    // Params is registered with a getter only: there is no setter to replace the object, so its
    // contents are read into the one the function already holds. Functions of the engine, the
    // definitions of a table and the SQL of a query work the same way.
    RegisterClass<TVARURUFunction, TCollectionItem>("TVARURUFunction")
        .Enum("ResultType", fieldTypes, &TVARURUFunction::ResultType, &TVARURUFunction::SetResultType)
        .Default(static_cast<int64_t>(ftUnknown))
        .String("Name", &TVARURUFunction::Name, &TVARURUFunction::SetName)
        .Object("Params", &TVARURUFunction::Params);

    // The engine component is the unit's one object: a stream is read into it, never creates it.
    using E = TVARURUEngine;
    // Settings whose accessors are passed plainly to Integer, such as the buffer sizes and ports,
    // take the 32-bit value as it is; the thresholds, lock waits and retry counts go through Wide
    // and Narrow and are range-checked. The spelling Threshhold is part of the stored property
    // names and has to stay. ServerMainPort shares its default of 12005 with the session's
    // RemotePort, so changing one alone sets the two defaults apart; ServerAdminPort has 12006.
    // Properties without a Default, such as the addresses and passwords, declare none here.
    RegisterClass<E, TComponent>("TVARURUEngine")
        .Boolean("Active", &E::Active, &E::SetActive)
        .Default(false)
        .Enum("EngineType", {"etLocal", "etServer"}, &E::EngineType, &E::SetEngineType)
        .Default(static_cast<int64_t>(etLocal))
        .String("EngineSignature", &E::EngineSignature, &E::SetEngineSignature)
        .Default(std::string("WCOKGL_RUA"))
        .Object("Functions", &E::Functions)
        .Boolean("LargeFileSupport", &E::LargeFileSupport, &E::SetLargeFileSupport)
        .Default(false)
        .Boolean("FilterRecordCounts", &E::FilterRecordCounts, &E::SetFilterRecordCounts)
        .Default(true)
        .Integer("MaxTableDataBufferSize", &E::MaxTableDataBufferSize, &E::SetMaxTableDataBufferSize)
        .Default(32768)
        .Integer("MaxTableDataBufferCount", &E::MaxTableDataBufferCount, &E::SetMaxTableDataBufferCount)
        .Default(8192)
        .Integer("MaxTableIndexBufferSize", &E::MaxTableIndexBufferSize, &E::SetMaxTableIndexBufferSize)
        .Default(65536)
        .Integer("MaxTableIndexBufferCount", &E::MaxTableIndexBufferCount, &E::SetMaxTableIndexBufferCount)
        .Default(8192)
        .Integer("MaxTableBlobBufferSize", &E::MaxTableBlobBufferSize, &E::SetMaxTableBlobBufferSize)
        .Default(32768)
        .Integer("MaxTableBlobBufferCount", &E::MaxTableBlobBufferCount, &E::SetMaxTableBlobBufferCount)
        .Default(8192)
        .String("TableDataExtension", &E::TableDataExtension, &E::SetTableDataExtension)
        .Default(std::string(".dat"))
        .String("TableIndexExtension", &E::TableIndexExtension, &E::SetTableIndexExtension)
        .Default(std::string(".idx"))
        .String("TableBlobExtension", &E::TableBlobExtension, &E::SetTableBlobExtension)
        .Default(std::string(".blb"))
        .String("TableDataBackupExtension", &E::TableDataBackupExtension, &E::SetTableDataBackupExtension)
        .Default(std::string(".dbk"))
        .String("TableIndexBackupExtension", &E::TableIndexBackupExtension, &E::SetTableIndexBackupExtension)
        .Default(std::string(".ibk"))
        .String("TableBlobBackupExtension", &E::TableBlobBackupExtension, &E::SetTableBlobBackupExtension)
        .Default(std::string(".bbk"))
        .String("TableDataUpgradeExtension", &E::TableDataUpgradeExtension, &E::SetTableDataUpgradeExtension)
        .Default(std::string(".dup"))
        .String("TableIndexUpgradeExtension", &E::TableIndexUpgradeExtension, &E::SetTableIndexUpgradeExtension)
        .Default(std::string(".iup"))
        .String("TableBlobUpgradeExtension", &E::TableBlobUpgradeExtension, &E::SetTableBlobUpgradeExtension)
        .Default(std::string(".bup"))
        .Integer("TableFilterIndexThreshhold", Wide(&E::TableFilterIndexThreshhold), Narrow(&E::SetTableFilterIndexThreshhold))
        .Default(1)
        .Integer("TableFilterScanThreshhold", Wide(&E::TableFilterScanThreshhold), Narrow(&E::SetTableFilterScanThreshhold))
        .Default(90)
        .Integer("TableReadLockWaitTime", Wide(&E::TableReadLockWaitTime), Narrow(&E::SetTableReadLockWaitTime))
        .Default(3)
        .Integer("TableReadLockRetryCount", Wide(&E::TableReadLockRetryCount), Narrow(&E::SetTableReadLockRetryCount))
        .Default(32768)
        .Integer("TableWriteLockWaitTime", Wide(&E::TableWriteLockWaitTime), Narrow(&E::SetTableWriteLockWaitTime))
        .Default(3)
        .Integer("TableWriteLockRetryCount", Wide(&E::TableWriteLockRetryCount), Narrow(&E::SetTableWriteLockRetryCount))
        .Default(32768)
        .Integer("TableTransLockWaitTime", Wide(&E::TableTransLockWaitTime), Narrow(&E::SetTableTransLockWaitTime))
        .Default(3)
        .Integer("TableTransLockRetryCount", Wide(&E::TableTransLockRetryCount), Narrow(&E::SetTableTransLockRetryCount))
        .Default(32768)
        .String("ServerName", &E::ServerName, &E::SetServerName)
        .Default(std::string("DBSRVR"))
        .String("ServerDescription", &E::ServerDescription, &E::SetServerDescription)
        .Default(std::string("VARURU Database Server"))
        .String("ServerMainAddress", &E::ServerMainAddress, &E::SetServerMainAddress)
        .Integer("ServerMainPort", &E::ServerMainPort, &E::SetServerMainPort)
        .Default(12005)
        .Integer("ServerMainThreadCacheSize", &E::ServerMainThreadCacheSize, &E::SetServerMainThreadCacheSize)
        .Default(10)
        .String("ServerAdminAddress", &E::ServerAdminAddress, &E::SetServerAdminAddress)
        .Integer("ServerAdminPort", &E::ServerAdminPort, &E::SetServerAdminPort)
        .Default(12006)
        .Integer("ServerAdminThreadCacheSize", &E::ServerAdminThreadCacheSize, &E::SetServerAdminThreadCacheSize)
        .Default(1)
        .Boolean("ServerEncryptedOnly", &E::ServerEncryptedOnly, &E::SetServerEncryptedOnly)
        .Default(false)
        .String("ServerEncryptionPassword", &E::ServerEncryptionPassword, &E::SetServerEncryptionPassword)
        .String("ServerConfigFileName", &E::ServerConfigFileName, &E::SetServerConfigFileName)
        .String("ServerConfigPassword", &E::ServerConfigPassword, &E::SetServerConfigPassword);

    // Active and Connected are remembered while a stream loads and applied once it is read.
    RegisterClass<TVARURUSession, TComponent>("TVARURUSession")
        .Boolean("Active", &TVARURUSession::Active, &TVARURUSession::SetActive)
        .Default(false)
        .Boolean("AutoSessionName", &TVARURUSession::AutoSessionName, &TVARURUSession::SetAutoSessionName)
        .Default(false)
        .Boolean("ForceBufferFlush", &TVARURUSession::ForceBufferFlush, &TVARURUSession::SetForceBufferFlush)
        .Default(false)
        .Boolean("KeepConnections", &TVARURUSession::KeepConnections, &TVARURUSession::SetKeepConnections)
        .Default(true)
        .Integer("LockRetryCount", Wide(&TVARURUSession::LockRetryCount), Narrow(&TVARURUSession::SetLockRetryCount))
        .Default(15)
        .Integer("LockWaitTime", Wide(&TVARURUSession::LockWaitTime), Narrow(&TVARURUSession::SetLockWaitTime))
        .Default(100)
        .Enum("LockProtocol", {"lpPessimistic", "lpOptimistic"}, &TVARURUSession::LockProtocol,
              &TVARURUSession::SetLockProtocol)
        .Default(0)
        .String("PrivateDir", &TVARURUSession::PrivateDir, &TVARURUSession::SetPrivateDir)
        .Integer("ProgressSteps", Wide(&TVARURUSession::ProgressSteps), Narrow(&TVARURUSession::SetProgressSteps))
        .Default(20)
        .String("SessionName", &TVARURUSession::SessionName, &TVARURUSession::SetSessionName)
        .Stored([](const TVARURUSession& s) { return !s.AutoSessionName(); })
        .Boolean("StrictChangeDetection", &TVARURUSession::StrictChangeDetection,
                 &TVARURUSession::SetStrictChangeDetection)
        .Default(false)
        .Enum("SessionType", {"stLocal", "stRemote"}, &TVARURUSession::SessionType, &TVARURUSession::SetSessionType)
        .Default(0)
        .Boolean("RemoteEncryption", &TVARURUSession::RemoteEncryption, &TVARURUSession::SetRemoteEncryption)
        .Default(false)
        .String("RemoteEncryptionPassword", &TVARURUSession::RemoteEncryptionPassword,
                &TVARURUSession::SetRemoteEncryptionPassword)
        .Integer("RemoteCompression", Wide(&TVARURUSession::RemoteCompression),
                 Narrow(&TVARURUSession::SetRemoteCompression))
        .Default(0)
        .String("RemoteHost", &TVARURUSession::RemoteHost, &TVARURUSession::SetRemoteHost)
        .String("RemoteAddress", &TVARURUSession::RemoteAddress, &TVARURUSession::SetRemoteAddress)
        .Integer("RemotePort", &TVARURUSession::RemotePort, &TVARURUSession::SetRemotePort)
        .Default(12005)
        .String("RemoteService", &TVARURUSession::RemoteService, &TVARURUSession::SetRemoteService)
        .Boolean("RemoteTrace", &TVARURUSession::RemoteTrace, &TVARURUSession::SetRemoteTrace)
        .Default(false)
        .String("RemoteUser", &TVARURUSession::RemoteUser, &TVARURUSession::SetRemoteUser)
        .String("RemotePassword", &TVARURUSession::RemotePassword, &TVARURUSession::SetRemotePassword)
        .Integer("RemoteTimeout", Wide(&TVARURUSession::RemoteTimeout), Narrow(&TVARURUSession::SetRemoteTimeout))
        .Default(300)
        .Boolean("RemotePing", &TVARURUSession::RemotePing, &TVARURUSession::SetRemotePing)
        .Default(false)
        .Integer("RemotePingInterval", Wide(&TVARURUSession::RemotePingInterval),
                 Narrow(&TVARURUSession::SetRemotePingInterval))
        .Default(60);

    // Connected can stand ahead of DatabaseName, Directory and SessionName only because its setter
    // waits until loading is over. A setter that acted at once would try to connect before the
    // names it depends on had been read.
    RegisterClass<TVARURUDatabase, TComponent>("TVARURUDatabase")
        .Boolean("Connected", &TVARURUDatabase::Connected, &TVARURUDatabase::SetConnected)
        .Default(false)
        .String("DatabaseName", &TVARURUDatabase::DatabaseName, &TVARURUDatabase::SetDatabaseName)
        .String("Directory", &TVARURUDatabase::Directory, &TVARURUDatabase::SetDirectory)
        .String("RemoteDatabase", &TVARURUDatabase::RemoteDatabase, &TVARURUDatabase::SetRemoteDatabase)
        .Boolean("HandleShared", &TVARURUDatabase::HandleShared, &TVARURUDatabase::SetHandleShared)
        .Default(false)
        .Boolean("KeepConnection", &TVARURUDatabase::KeepConnection, &TVARURUDatabase::SetKeepConnection)
        .Default(true)
        .String("SessionName", &TVARURUDatabase::SessionName, &TVARURUDatabase::SetSessionName);

    // Whether Value is stored depends on Bound() and not on the value itself, so a bound parameter
    // is written whatever it holds, and an unbound one does not come back from the stream as
    // bound.
    RegisterClass<TVARURUParam, TCollectionItem>("TVARURUParam")
        .Enum("DataType", fieldTypes, &TVARURUParam::DataType, &TVARURUParam::SetDataType)
        .Default(static_cast<int64_t>(ftUnknown))
        .String("Name", &TVARURUParam::Name, &TVARURUParam::SetName)
        .Var("Value", &TVARURUParam::Value, &TVARURUParam::SetValue)
        .Stored([](const TVARURUParam& p) { return p.Bound(); });

    // Name, DataType and Size are set through lambdas, which make an ordinary call and so leave
    // overloads and conversions to the compiler. Compression is a number here and is range-checked
    // by Narrow, unlike the property of the same name on an index definition, which is an enum.
    // When adding a property whose setter changes others, place it before those it changes, as
    // with DataType and Size.
    RegisterClass<TVARURUFieldDef, TCollectionItem>("TVARURUFieldDef")
        .String("Name", &TVARURUFieldDef::Name, [](TVARURUFieldDef& d, const std::string& v) { d.SetName(v); })
        // The type before the size: setting a type resets the size to the type's default, so
        // a size read first would come back as that default.
        .Enum("DataType", fieldTypes, &TVARURUFieldDef::DataType,
              [](TVARURUFieldDef& d, TFieldType v) { d.SetDataType(v); })
        .Default(static_cast<int64_t>(ftUnknown))
        .Integer("Size", [](const TVARURUFieldDef& d) { return static_cast<int32_t>(d.Size()); },
                 [](TVARURUFieldDef& d, int32_t v) { d.SetSize(v); })
        .Default(0)
        .Set("Attributes", {"faHiddenCol", "faReadonly", "faRequired", "faLink", "faUnNamed", "faFixed"},
             &TVARURUFieldDef::Attributes, &TVARURUFieldDef::SetAttributes)
        .String("DefaultValue", &TVARURUFieldDef::DefaultValue, &TVARURUFieldDef::SetDefaultValue)
        .String("MinValue", &TVARURUFieldDef::MinValue, &TVARURUFieldDef::SetMinValue)
        .String("MaxValue", &TVARURUFieldDef::MaxValue, &TVARURUFieldDef::SetMaxValue)
        .String("Description", &TVARURUFieldDef::Description, &TVARURUFieldDef::SetDescription)
        .Enum("CharCase", {"fcNoChange", "fcLowerCase", "fcUpperCase"}, &TVARURUFieldDef::CharCase,
              &TVARURUFieldDef::SetCharCase)
        .Default(static_cast<int64_t>(fcNoChange))
        .Integer("Compression", Wide(&TVARURUFieldDef::Compression), Narrow(&TVARURUFieldDef::SetCompression))
        .Default(0);

    // Options is a set and Compression a single choice out of four. As with the other name lists,
    // the order follows the values of the C++ enum, so a new option belongs where the enum has it;
    // inserted elsewhere, it would shift the meaning of the names after it.
    RegisterClass<TVARURUIndexDef, TCollectionItem>("TVARURUIndexDef")
        .String("Name", &TVARURUIndexDef::Name, [](TVARURUIndexDef& d, const std::string& v) { d.SetName(v); })
        .String("Fields", &TVARURUIndexDef::Fields, &TVARURUIndexDef::SetFields)
        .String("DescFields", &TVARURUIndexDef::DescFields, &TVARURUIndexDef::SetDescFields)
        .Set("Options",
             {"ixPrimary", "ixUnique", "ixDescending", "ixCaseInsensitive", "ixExpression", "ixNonMaintained"},
             &TVARURUIndexDef::Options, &TVARURUIndexDef::SetOptions)
        .Enum("Compression", {"icNone", "icDuplicateByte", "icTrailingByte", "icFull"}, &TVARURUIndexDef::Compression,
              &TVARURUIndexDef::SetCompression)
        .Default(static_cast<int64_t>(icNone));

    // What is registered here reaches tables and queries alike, since TVARURUDBDataSet names this
    // class as its parent and both of them name TVARURUDBDataSet. A property meant for just one of
    // them belongs in its own chain below.
    RegisterClass<TVARURUDataSet, TDataSet>("TVARURUDataSet")
        .Boolean("AutoDisplayLabels", &TVARURUDataSet::AutoDisplayLabels, &TVARURUDataSet::SetAutoDisplayLabels)
        .Default(false)
        .Boolean("CopyOnAppend", &TVARURUDataSet::CopyOnAppend, &TVARURUDataSet::SetCopyOnAppend)
        .Default(false)
        .Set("FilterOptions", {"foCaseInsensitive", "foNoPartialCompare"}, &TVARURUDataSet::FilterOptions,
             [](TVARURUDataSet& d, TFilterOptions v) { d.SetFilterOptions(v); });

    // SetDatabaseName skips its checks while the component is loading, but SetSessionName calls
    // CheckInactive even then, so the data set has to be closed still when these names are read.
    RegisterClass<TVARURUDBDataSet, TVARURUDataSet>("TVARURUDBDataSet")
        .String("DatabaseName", &TVARURUDBDataSet::DatabaseName,
                [](TVARURUDBDataSet& d, const std::string& v) { d.SetDatabaseName(v); })
        .String("SessionName", &TVARURUDBDataSet::SessionName, &TVARURUDBDataSet::SetSessionName);

    // Definitions are kept in a stream only when the program asked for it (StoreDefs).
    const auto keepsDefs = [](const TVARURUTable& t, int count) { return t.StoreDefs() && count > 0; };
    // The Stored conditions copy keepsDefs because they are called long after this local is gone.
    // Each collection is judged by itself: with StoreDefs on, three field definitions and no index
    // definitions, FieldDefs is stored and IndexDefs is not. StoreDefs may come last in the chain,
    // as the conditions ask the table itself when it is written. MasterSource is a Reference, a
    // link to another component, and not an Object whose contents would be stored with the table.
    RegisterClass<TVARURUTable, TVARURUDBDataSet>("TVARURUTable")
        .Boolean("Exclusive", &TVARURUTable::Exclusive, &TVARURUTable::SetExclusive)
        .Default(false)
        .Object("FieldDefs", &TVARURUTable::FieldDefs)
        .Stored([keepsDefs](const TVARURUTable& t) { return keepsDefs(t, t.FieldDefs()->Count()); })
        .Object("IndexDefs", &TVARURUTable::IndexDefs)
        .Stored([keepsDefs](const TVARURUTable& t) { return keepsDefs(t, t.IndexDefs()->Count()); })
        .String("IndexFieldNames", &TVARURUTable::IndexFieldNames, &TVARURUTable::SetIndexFieldNames)
        .String("IndexName", &TVARURUTable::IndexName, &TVARURUTable::SetIndexName)
        .String("MasterFields", &TVARURUTable::MasterFields, &TVARURUTable::SetMasterFields)
        .Reference("MasterSource", &TVARURUTable::MasterSource, &TVARURUTable::SetMasterSource)
        .Boolean("ReadOnly", &TVARURUTable::ReadOnly, &TVARURUTable::SetReadOnly)
        .Default(false)
        .String("TableName", &TVARURUTable::TableName, &TVARURUTable::SetTableName)
        .Boolean("StoreDefs", &TVARURUTable::StoreDefs, &TVARURUTable::SetStoreDefs)
        .Default(false);

    // ParamCheck comes before SQL, so when properties are read in this order the setting is in
    // place by the time the text arrives. MaxRowCount uses its plain 32-bit accessors, which let
    // its default of -1 through; Narrow would refuse that value for an unsigned type.
    RegisterClass<TVARURUQuery, TVARURUDBDataSet>("TVARURUQuery")
        .Reference("DataSource", &TVARURUQuery::DataSource, &TVARURUQuery::SetDataSource)
        .Boolean("ParamCheck", &TVARURUQuery::ParamCheck, &TVARURUQuery::SetParamCheck)
        .Default(true)
        .Boolean("RequestLive", &TVARURUQuery::RequestLive, &TVARURUQuery::SetRequestLive)
        .Default(false)
        .Integer("MaxRowCount", &TVARURUQuery::MaxRowCount, &TVARURUQuery::SetMaxRowCount)
        .Default(-1)
        .Object("SQL", &TVARURUQuery::SQL)
        .Boolean("ReadOnly", &TVARURUQuery::ReadOnly, &TVARURUQuery::SetReadOnly)
        .Default(false);
  });
}
