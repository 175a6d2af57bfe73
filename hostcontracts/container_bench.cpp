// The container's load and save against what they cannot avoid, measured in
// the same run and reported as a ratio: a load against reading the file,
// parsing it and validating it with libxml2 alone (the schema compiled
// once, as the store keeps it); a save against serialising the document
// and replacing the file durably (temporary file, fsync, rename, fsync of
// the folder). Sizes: 10, 100 and 1,000 tasks of 40 properties.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>

#include <libxml/parser.h>
#include <libxml/xmlschemas.h>

#include "hostcontracts/container_bench_support.h"
#include "hostcontracts/property_db.h"
#include "hostcontracts/xml_data_store.h"

using VmVariantHelper::BOProperty::PropertyDB;
using VmVariantHelper::BOProperty::xmlDataStore;

namespace {

using Clock = std::chrono::steady_clock;

using bench_container::ContainerText;
using bench_container::kParseOptions;
using bench_container::RawSave;
using bench_container::ReportOverFloor;
using bench_container::SchemaPath;
using bench_container::Wide;

// A container file of `tasks` tasks in a folder of its own, its store and
// database (loaded), and the schema compiled by libxml2 for the floor.
class ContainerFiles {
 public:
  explicit ContainerFiles(int tasks) {
    folder_ =
        std::filesystem::temp_directory_path() /
        ("tsched-container-bench-" + std::to_string(::getpid()) + "-" + std::to_string(tasks));
    std::filesystem::create_directories(folder_);
    file_ = (folder_ / "TaskSchedulerBL.xml").string();
    std::ofstream(file_, std::ios::binary) << ContainerText(tasks);
    store_ = std::make_unique<xmlDataStore>(Wide(file_).c_str(), Wide(SchemaPath()).c_str());
    db_ = std::make_unique<PropertyDB>(store_.get());
    xmlSchemaParserCtxt* parser = xmlSchemaNewParserCtxt(SchemaPath().c_str());
    schema_ = parser != nullptr ? xmlSchemaParse(parser) : nullptr;
    xmlSchemaFreeParserCtxt(parser);
    ok_ = db_->load() && schema_ != nullptr;
  }
  ~ContainerFiles() {
    db_.reset();
    store_.reset();
    xmlSchemaFree(schema_);
    std::filesystem::remove_all(folder_);
  }
  ContainerFiles(const ContainerFiles&) = delete;
  ContainerFiles& operator=(const ContainerFiles&) = delete;

  bool ok() const { return ok_; }
  const std::string& file() const { return file_; }
  std::string folder() const { return folder_.string(); }
  xmlDataStore* store() { return store_.get(); }
  PropertyDB& db() { return *db_; }
  xmlSchema* schema() const { return schema_; }

 private:
  std::filesystem::path folder_;
  std::string file_;
  std::unique_ptr<xmlDataStore> store_;
  std::unique_ptr<PropertyDB> db_;
  xmlSchema* schema_ = nullptr;
  bool ok_ = false;
};

ContainerFiles& FilesFor(int tasks) {
  static std::map<int, std::unique_ptr<ContainerFiles>> files;
  auto& entry = files[tasks];
  if (!entry) entry = std::make_unique<ContainerFiles>(tasks);
  return *entry;
}

// The floor of a load: the bytes, libxml2's parse and its validation.
bool RawLoad(const ContainerFiles& files) {
  std::ifstream in(files.file(), std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  xmlDoc* doc =
      xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr, kParseOptions);
  if (doc == nullptr) return false;
  xmlSchemaValidCtxt* valid = xmlSchemaNewValidCtxt(files.schema());
  const bool ok = valid != nullptr && xmlSchemaValidateDoc(valid, doc) == 0;
  xmlSchemaFreeValidCtxt(valid);
  xmlFreeDoc(doc);
  return ok;
}

// A load by a fresh database on the store (whose schema is compiled once,
// as in the object), then the floor on the same file.
void BM_ContainerLoadOverFloor(benchmark::State& state) {
  ContainerFiles& files = FilesFor(static_cast<int>(state.range(0)));
  if (!files.ok()) {
    state.SkipWithError("the container does not load");
    return;
  }
  Clock::duration measured{};
  Clock::duration floor{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    {
      PropertyDB db(files.store());
      if (!db.load()) state.SkipWithError("load failed");
    }
    const auto t1 = Clock::now();
    if (!RawLoad(files)) state.SkipWithError("raw load failed");
    const auto t2 = Clock::now();
    measured += t1 - t0;
    floor += t2 - t1;
  }
  ReportOverFloor(state, measured, floor);
}

// A durable save of the loaded container, then the floor writing the same
// document to a file beside it.
void BM_ContainerSaveOverFloor(benchmark::State& state) {
  ContainerFiles& files = FilesFor(static_cast<int>(state.range(0)));
  if (!files.ok()) {
    state.SkipWithError("the container does not load");
    return;
  }
  // The same document the database holds, parsed on its own.
  xmlDoc* doc = xmlReadFile(files.file().c_str(), nullptr, kParseOptions);
  const std::string target = files.folder() + "/raw.xml";
  Clock::duration measured{};
  Clock::duration floor{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    if (!files.db().save(true)) state.SkipWithError("save failed");
    const auto t1 = Clock::now();
    if (!RawSave(doc, files.folder(), target)) state.SkipWithError("raw save failed");
    const auto t2 = Clock::now();
    measured += t1 - t0;
    floor += t2 - t1;
  }
  xmlFreeDoc(doc);
  ReportOverFloor(state, measured, floor);
}

}  // namespace

BENCHMARK(BM_ContainerLoadOverFloor)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ContainerSaveOverFloor)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);
