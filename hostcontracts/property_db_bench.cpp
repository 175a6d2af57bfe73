// The property database against raw libxml2 on the same bytes, measured in
// the same run: load beside read-and-parse, save beside serialisation, and
// two reads. Sizes: 10, 100 and 1,000 tasks of 40 properties.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <libxml/parser.h>

#include "hostcontracts/container_bench_support.h"
#include "hostcontracts/property_db.h"
#include "hostcontracts/vmv_helper.h"
#include "hostcontracts/xml_safe_parse.h"

using namespace VmVariantHelper::BOProperty;

namespace {

using bench_container::ContainerText;
using bench_container::SchemaPath;
using bench_container::Wide;

// One data folder per size, made once.
struct Fixture {
  // Each size gets its own folder under the temp directory, named by process id and task count.
  // The generated container text is written there, a store is opened on it with the schema, and a
  // database is loaded. A failed load aborts the run, because every benchmark of that size would
  // then time nothing useful.
  explicit Fixture(int tasks) {
    folder = std::filesystem::temp_directory_path() /
             ("tsched-bench-" + std::to_string(::getpid()) + "-" + std::to_string(tasks));
    std::filesystem::create_directories(folder);
    file = (folder / "TaskSchedulerBL.xml").string();
    std::ofstream(file, std::ios::binary) << ContainerText(tasks);
    store = std::make_unique<xmlDataStore>(Wide(file).c_str(), Wide(SchemaPath()).c_str());
    db = std::make_unique<PropertyDB>(store.get());
    if (!db->load()) std::abort();
  }
  // The database is reset before the folder is removed. The store, which must outlive it, is
  // destroyed after this body by reverse member order.
  ~Fixture() {
    db.reset();
    std::filesystem::remove_all(folder);
  }
  std::filesystem::path folder;
  std::string file;
  std::unique_ptr<xmlDataStore> store;
  std::unique_ptr<PropertyDB> db;
};

// Fixtures are cached by task count in a function-static map and built on first use. Every
// benchmark of that size reuses the same one, so writing the file and the first load stay out of
// the timings. For example, For(100) called twice returns the same fixture. The fixtures are
// destroyed at program exit.
Fixture& For(int tasks) {
  static std::map<int, std::unique_ptr<Fixture>> fixtures;
  auto& fixture = fixtures[tasks];
  if (!fixture) fixture = std::make_unique<Fixture>(tasks);
  return *fixture;
}

// Baseline for BM_Load: the same file is read with the same bounded read and parsed with the same
// options. Nothing else is done, so the gap to BM_Load is the database's own work.
void BM_RawReadAndParse(benchmark::State& state) {
  Fixture& f = For(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::string bytes;
    std::string error;
    xml_safe::ReadFileBounded(f.file, &bytes, &error);
    xmlDoc* doc = xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr,
                                xml_safe::ParseOptions());
    benchmark::DoNotOptimize(doc);
    xmlFreeDoc(doc);
  }
}

// A fresh database is built on the shared store in each iteration, so every iteration times a
// complete first load.
void BM_Load(benchmark::State& state) {
  Fixture& f = For(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    PropertyDB db(f.store.get());
    if (!db.load()) state.SkipWithError("load failed");
  }
}

void BM_RawSerialise(benchmark::State& state) {
  Fixture& f = For(static_cast<int>(state.range(0)));
  std::string error;
  std::string bytes;
  xml_safe::ReadFileBounded(f.file, &bytes, &error);
  xml_safe::DocPtr doc = xml_safe::Parse(bytes, "bench", &error);
  const std::string target = (f.folder / "raw.xml").string();
  for (auto _ : state) {
    xmlSaveFormatFileEnc(target.c_str(), doc.get(), "UTF-8", 1);
  }
}

// With flush false the data is not forced to disk, so the gap to BM_SaveFlush is the cost of the
// flush. Each iteration writes over the fixture's own data file.
void BM_SaveNoFlush(benchmark::State& state) {
  Fixture& f = For(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    if (!f.db->save(false)) state.SkipWithError("save failed");
  }
}

void BM_SaveFlush(benchmark::State& state) {
  Fixture& f = For(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    if (!f.db->save(true)) state.SkipWithError("save failed");
  }
}

// The whole root is built as variant data and deleted again each time, and both count in the
// timing.
void BM_QueryBusinessObject(benchmark::State& state) {
  Fixture& f = For(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    VmVariant* out = nullptr;
    if (f.db->queryData(L"/businessObject", &out) != 0) state.SkipWithError("query failed");
    VmVariantHelper::Delete(out);
  }
}

// Looks up the middle task by an id predicate; for 1,000 tasks that is "Task 500". The handle is
// released on every iteration.
void BM_FindOneTask(benchmark::State& state) {
  const int tasks = static_cast<int>(state.range(0));
  Fixture& f = For(tasks);
  const std::wstring path =
      L"/businessObject/Tasks/Task[@id=\"Task " + std::to_wstring(tasks / 2) + L"\"]";
  for (auto _ : state) {
    PropertyContainer* task = f.db->findContainer(path.c_str());
    if (task == nullptr)
      state.SkipWithError("not found");
    else
      task->release();
  }
}

}  // namespace

// Every benchmark runs at 10, 100 and 1,000 tasks and reports in microseconds.
BENCHMARK(BM_RawReadAndParse)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Load)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RawSerialise)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SaveNoFlush)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SaveFlush)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QueryBusinessObject)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FindOneTask)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);
