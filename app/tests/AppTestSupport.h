// Helpers of the program's tests: a data module on a scratch database folder, with the engine
// set to give up on locks quickly.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/Module.h"
#include "data/tests/DataTestSupport.h"
#include "platform/gui/HeadlessScreen.h"
#include "platform/os/tests/TestSupport.h"

namespace apptest {

class ModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    datatest::ResetEngine();
    module = std::make_unique<TDbModule>(nullptr);
    DbModule = module.get();
    module->SetDatabaseDir(dir.Path());
  }
  void TearDown() override {
    module.reset();
    Engine->SetActive(false);
  }

  // Runs one statement on the module's database.
  void Run(const std::string& sql) {
    TVARURUQuery q(nullptr);
    q.SetDatabaseName("Tallybok");
    q.SQL()->SetText(sql);
    q.ExecSQL();
  }
  // Field `field` of every row of a SELECT, as text.
  std::vector<std::string> Column(const std::string& sql, const std::string& field) {
    TVARURUQuery q(nullptr);
    q.SetDatabaseName("Tallybok");
    q.SQL()->SetText(sql);
    q.Open();
    std::vector<std::string> values;
    for (q.First(); !q.Eof(); q.Next()) values.push_back(q.FieldByName(field)->AsString());
    return values;
  }
  int Count(const std::string& table) {
    return std::stoi(Column("SELECT COUNT(*) AS N FROM " + table, "N").at(0));
  }

  THeadlessScreen screen;  // the hour-glass and the boxes go to it
  ostest::ScratchDir dir;
  std::unique_ptr<TDbModule> module;
};

}  // namespace apptest
