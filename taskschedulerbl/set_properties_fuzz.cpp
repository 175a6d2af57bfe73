// Arbitrary bytes, parsed as XML and read as variant data the way the
// container reads its file, written through SetPropertiesEx on one started
// object: at the path the data's root names, again inside a bracket with the
// import option, and once more as an import. Whatever the data, the object
// never crashes, the saved container still loads and validates against the
// schema, and its tasks are the task store's.
//
// One object per process, reused across inputs: every input starts from the
// same two tasks, put back by an import after it. The agent scheduler is not
// registered, so a write that reaches it meets an agent that is not there.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "hostcontracts/bl_config.h"
#include "hostcontracts/bl_errors.h"
#include "hostcontracts/data_folder_installer.h"
#include "hostcontracts/property_container.h"
#include "hostcontracts/property_db.h"
#include "hostcontracts/vmv_block.h"
#include "hostcontracts/vmv_builder.h"
#include "hostcontracts/vmv_helper.h"
#include "hostcontracts/xml_data_store.h"
#include "hostcontracts/xml_safe_parse.h"
#include "hostcontracts/xml_schema.h"
#include "hostcontracts/xml_vmv_mapping.h"
#include "platform/codepage.h"
#include "platform/registry_hive.h"
#include "platform/text_case.h"
#include "taskschedulerbl/task_scheduler_bl_object.h"

namespace {

using VmVariantHelper::AutoPtr;
using VmVariantHelper::BOProperty::PropertyContainer;
using VmVariantHelper::BOProperty::PropertyIterator;

void Check(bool condition) {
  if (!condition) std::abort();
}

constexpr const wchar_t* kObjectPath = L"/businessObject";
constexpr const wchar_t* kTaskListPath = L"/businessObject/Tasks";
constexpr const wchar_t* kTaskPath = L"/businessObject/Tasks/Task[@id=\"Nightly Scan\"]";
constexpr const wchar_t* kOtherTaskPath = L"/businessObject/Tasks/Task[@id=\"weekly update\"]";
constexpr const wchar_t* kEnabledPath =
    L"/businessObject/Tasks/Task[@id=\"Nightly Scan\"]/SCHEDULER_ENABLED";
constexpr const wchar_t* kPasswordPath =
    L"/businessObject/Tasks/Task[@id=\"Nightly Scan\"]/SCHEDULER_RUNASPASSWORD";
constexpr const wchar_t* kAnyPaths[] = {kObjectPath,    kTaskListPath, kTaskPath,
                                        kOtherTaskPath, kEnabledPath,  kPasswordPath};

constexpr std::string_view kBaseline =
    "<businessObject version=\"2.0\"><Tasks>"
    "<Task id=\"Nightly Scan\"><SCHEDULER_ENABLED>1</SCHEDULER_ENABLED>"
    "<SCHEDULER_SCHEDULETYPE>1</SCHEDULER_SCHEDULETYPE>"
    "<SCHEDULER_WEEKLY_MASKDAYSOFWEEK>10</SCHEDULER_WEEKLY_MASKDAYSOFWEEK>"
    "<SCHEDULER_START_TIME>02:30</SCHEDULER_START_TIME>"
    "<SCHEDULER_RUNASUSER>svc</SCHEDULER_RUNASUSER>"
    "<SCHEDULER_RUNASPASSWORD>baseline-pw</SCHEDULER_RUNASPASSWORD></Task>"
    "<Task id=\"Weekly Update\"><SCHEDULER_TASK_TYPE>UPDATE</SCHEDULER_TASK_TYPE></Task>"
    "</Tasks></businessObject>";

std::filesystem::path SchemaDir() { return std::filesystem::path(TSCHED_SOURCE_DIR) / "schema"; }

std::wstring Wide(const std::filesystem::path& path) { return platform::Utf8ToWide(path.string()); }

// A private state folder, in memory where the system offers it: every write
// saves the container, and flushing it to a disk would set the pace.
class StateFolder {
 public:
  StateFolder() {
    std::error_code error;
    const std::filesystem::path base = std::filesystem::is_directory("/dev/shm", error)
                                           ? std::filesystem::path("/dev/shm")
                                           : std::filesystem::temp_directory_path();
    std::string pattern = (base / "tsched-fuzz-XXXXXX").string();
    Check(mkdtemp(pattern.data()) != nullptr);
    path_ = pattern;
  }
  ~StateFolder() {
    std::error_code error;
    std::filesystem::remove_all(path_, error);
  }
  StateFolder(const StateFolder&) = delete;
  StateFolder& operator=(const StateFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The object with what it stands on: a private data folder answered by
// BLGetConfig, a private registry hive in memory.
class Host {
 public:
  Host() {
    std::string error;
    schema_ = xml_schema::SchemaModel::Load((SchemaDir() / "TaskSchedulerBL.xsd").string(), &error);
    Check(schema_ != nullptr);
    Check(hive_.status() == ERROR_SUCCESS);
    std::wstring installError;
    Check(VmVariantHelper::BOProperty::InstallDefaultContainer(Wide(DataFile()).c_str(),
                                                               &installError));
    config_ = std::make_unique<blframework::testing::ScopedConfigOverride>(
        Wide(state_.path() / "data"), Wide(SchemaDir()));
    object_ = TaskSchedulerBlObject::CreateSingleton();
    Check(object_ != nullptr && object_->InitInstance(nullptr) == 0);
    baseline_ = Parse(kBaseline);
    Check(baseline_.get() != nullptr);
    import_.reset(VmvInt(L"", 928).BuildNewVmVariant());
    Reset();
  }
  ~Host() {
    object_->UninitInstance(nullptr);
    TaskSchedulerBlObject::DestroySingleton();
  }
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  blframework::BlObject& object() { return *object_; }
  const VmVariant* importOption() const { return import_.get(); }
  std::filesystem::path DataFile() const { return state_.path() / "data" / "TaskSchedulerBL.xml"; }

  // XML read as the container reads its file; null when it does not parse.
  AutoPtr<VmVariant> Parse(std::string_view bytes) const {
    std::string error;
    xml_safe::DocPtr doc = xml_safe::Parse(bytes, "input", &error);
    if (!doc || xmlDocGetRootElement(doc.get()) == nullptr) return AutoPtr<VmVariant>();
    vmv_internal::TreeNode tree;
    xml_vmv::ToTree(xmlDocGetRootElement(doc.get()), schema_.get(), true, &tree);
    return AutoPtr<VmVariant>(vmv_internal::BuildBlock(tree, nullptr));
  }

  // Back to the two baseline tasks.
  void Reset() {
    blframework::BLErrorList errors;
    object_->SetPropertiesEx(kObjectPath, import_.get(), baseline_.get(), errors);
    Check(errors.empty());
  }

 private:
  StateFolder state_;
  platform::registry::ScopedHive hive_;
  std::shared_ptr<const xml_schema::SchemaModel> schema_;
  std::unique_ptr<blframework::testing::ScopedConfigOverride> config_;
  blframework::BlObject* object_ = nullptr;
  AutoPtr<VmVariant> baseline_;
  AutoPtr<VmVariant> import_;
};

Host& TheHost() {
  static Host host;
  return host;
}

// The path a node of this name is written at.
const wchar_t* PathFor(const VmVariant* data) {
  const std::wstring_view name = data->name != nullptr ? data->name : L"";
  if (name == L"businessObject") return kObjectPath;
  if (name == L"Tasks") return kTaskListPath;
  if (name == L"Task") return kTaskPath;
  if (name == L"SCHEDULER_ENABLED") return kEnabledPath;
  return kPasswordPath;
}

// The saved container loads and validates, and holds the store's tasks.
void CheckSavedContainer(Host& host) {
  TaskSchedulerBlObject* object = TaskSchedulerBlObject::Instance();
  std::vector<std::wstring> stored;
  Check(object->GetTaskNames(stored) == 0);

  VmVariantHelper::BOProperty::xmlDataStore store(
      Wide(host.DataFile()).c_str(), Wide(SchemaDir() / "TaskSchedulerBL.xsd").c_str());
  VmVariantHelper::BOProperty::PropertyDB db(&store);
  Check(db.load());
  std::vector<std::wstring> saved;
  if (PropertyContainer* tasks = db.getContainer(kTaskListPath)) {
    PropertyIterator* it = tasks->createIterator();
    for (it->first(); !it->isDone(); it->next()) {
      PropertyContainer* task = it->currentContainer();
      const wchar_t* id = task->getAttribute(L"id");
      saved.emplace_back(id != nullptr ? id : L"");
      task->release();
    }
    it->release();
    tasks->release();
  }
  Check(saved.size() == stored.size());
  for (const std::wstring& name : stored) {
    bool found = false;
    for (const std::wstring& id : saved) found = found || platform::EqualsNoCase(id, name);
    Check(found);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  Host& host = TheHost();
  AutoPtr<VmVariant> data =
      host.Parse(std::string_view(reinterpret_cast<const char*>(bytes), size));
  if (!data) return 0;
  blframework::BlObject& object = host.object();

  blframework::BLErrorList errors;
  object.SetPropertiesEx(PathFor(data.get()), nullptr, data.get(), errors);
  CheckSavedContainer(host);

  // Inside a bracket the import option is a write like any other.
  std::uint64_t handle = 0;
  object.SetPropertiesBeginEx(&handle, errors);
  object.SetPropertiesEx(kAnyPaths[size % std::size(kAnyPaths)], host.importOption(), data.get(),
                         errors);
  object.SetPropertiesEndEx(&handle, size % 2 == 0, errors);
  CheckSavedContainer(host);

  object.SetPropertiesEx(kObjectPath, host.importOption(), data.get(), errors);
  CheckSavedContainer(host);

  host.Reset();
  return 0;
}
