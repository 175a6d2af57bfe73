// tsched task create|delete|set|import|assign|unassign|commit, and the tools
// decrypt-password and debug: changes made through the business object's
// methods, actions and property writes.
#include <string.h>

#include <algorithm>
#include <cerrno>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <set>
#include <utility>

#include <nlohmann/json.hpp>

#include "host/schedule_from_words.h"
#include "host/task_command_support.h"
#include "host/task_keys.h"
#include "host/task_view.h"
#include "host/task_xml.h"
#include "host/variant_json.h"
#include "hostcontracts/vmv_view.h"
#include "hostsharedsource/HssVA/password_protection.h"
#include "platform/text_case.h"

namespace tsched {
namespace {

// The option that makes a write an import.
constexpr std::int32_t kImportOption = 928;
constexpr const wchar_t* kCommonSoftwareId = L"HOST_CO_2200";

// Zeroes every character's bytes with explicit_bzero, which the compiler may not drop as a dead
// store, and then sets the length to zero. A wstring of 5 characters with a 4-byte wchar_t has 20
// bytes zeroed. An empty text has nothing to zero and is only cleared.
template <typename Text>
void Wipe(Text& text) {
  if (!text.empty()) explicit_bzero(text.data(), text.size() * sizeof(text[0]));
  text.clear();
}

// A whole file, or standard input for "-", of at most `limit` bytes.
bool ReadDocument(const std::string& file, const std::string& label, std::size_t limit,
                  std::string* out, std::string* error) {
  // "-" reads standard input under the same byte limit and skips the file checks below. Those
  // checks would make no sense for a stream.
  if (file == "-") return ReadBoundedInput(std::cin, limit, out, error);
  // A folder, a FIFO or a device would block or never end.
  std::error_code ec;
  // The same error_code is reused by exists() and file_size(). The message says "not a regular
  // file" when something is there, and "no file" when nothing is.
  if (!std::filesystem::is_regular_file(file, ec)) {
    *error =
        std::filesystem::exists(file, ec) ? label + " is not a regular file" : "no file " + label;
    return false;
  }
  // A file known to be too large is refused before any of it is read, and
  // one within the limit is read into room made once.
  const std::uintmax_t size = std::filesystem::file_size(file, ec);
  // If file_size failed, ec is set and this early refusal is skipped. ReadBoundedInput still
  // enforces the limit while reading.
  if (!ec && size > limit) {
    *error = label + ": the input is larger than " + std::to_string(limit >> 20) + " MiB";
    return false;
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    *error = "cannot open " + label + ": " + strerror(errno);
    return false;
  }
  // The room is reserved only when the size is known, so the read does not regrow the string.
  if (!ec) out->reserve(static_cast<std::size_t>(size) + 1);
  // ReadBoundedInput's own message is prefixed with the label, so the user sees which input
  // failed.
  if (!ReadBoundedInput(in, limit, out, error)) {
    *error = label + ": " + *error;
    return false;
  }
  return true;
}

// --- Helpers of the commands ----------------------------------------------

// Writes a task's properties by its path; the node is the task's own.
bool WriteTask(ObjectHost& host, const std::wstring& name, VmvList node) {
  // The id attribute names the task inside the node, alongside the path given to SetPropertiesEx.
  node.AppendAttribute(VmvString(L"id", name));
  NodePtr data(node.BuildNewVmVariant());
  // Success is judged by the error list, not a return value. Only entries added by this one call
  // count, so errors already gathered earlier do not turn this write into a failure.
  const std::size_t before = host.errors().entries().size();
  host.object().SetPropertiesEx(TaskPath(name).c_str(), nullptr, data.get(), host.errors());
  return host.errors().entries().size() == before;
}

// Appends typed settings to a task's node.
void AppendSettings(VmvList& node, const std::vector<TaskSetting>& settings) {
  // Each setting becomes a string or an int child, chosen by isText, in the order given.
  for (const TaskSetting& setting : settings) {
    // The key is widened byte by byte, which keeps ASCII key names as they are.
    const std::wstring key(setting.key.begin(), setting.key.end());
    if (setting.isText) {
      node.Append(VmvString(key.c_str(), setting.text));
    } else {
      node.Append(VmvInt(key.c_str(), setting.number));
    }
  }
}

// Every schedule key of --schedule TEXT; a usage failure naming the word
// when the words are refused, before anything is called.
bool ScheduleArgument(HostContext& context, const std::string& text,
                      std::vector<TaskSetting>* settings) {
  std::string refusal;
  // The refusal text can repeat the user's words, so it is escaped before it reaches the terminal.
  if (ScheduleFromWords(text, settings, &refusal)) return true;
  UsageFailure(context, "--schedule: " + EscapeForTerminal(refusal));
  return false;
}

// The help text is shared by create and set, so both describe --schedule the same way.
constexpr const char* kScheduleHelp =
    "The schedule in words, as 'task list' prints it: \"daily at 02:30\", \"weekly on "
    "Mon,Wed at 02:30, until 2027-06-30\" (every schedule key is set at once)";

// The run-as password's protected text, read from standard input or, on a
// terminal, asked for. Empty for an empty password (which clears it).
bool ReadRunAsPassword(HostContext& context, std::wstring* protectedText) {
  // The secret passes through three buffers, UTF-8, clear wide text and protected text. The first
  // two are wiped on every path once they are no longer needed.
  std::string line;
  std::string error;
  if (!PromptSecret("Run-as password: ", &line, &error)) {
    UsageFailure(context, error);
    return false;
  }
  std::wstring clear;
  const bool decoded = DecodeUtf8(line, &clear);
  // The UTF-8 copy is wiped right after decoding, before the decode result is checked, so a failed
  // decode leaves nothing behind either.
  Wipe(line);
  if (!decoded) {
    UsageFailure(context, "the password is not valid UTF-8");
    return false;
  }
  // The output is cleared first, so an empty password yields an empty protected text and ok stays
  // true.
  protectedText->clear();
  bool ok = true;
  if (!clear.empty()) {
    WarnIfDefaultPassphrase();
    // The buffer is the protected length plus one for the terminating L'\0'. A reported length of
    // zero gives a size of 1, which the next line treats as failure.
    std::vector<wchar_t> out(ProtectedPasswordLength(clear.c_str()) + 1, L'\0');
    ok = out.size() > 1 && ProtectPassword(clear.c_str(), out.data(), out.size());
    if (ok) protectedText->assign(out.data());
  }
  Wipe(clear);
  // The clear text is already wiped here, whether or not protection worked.
  if (!ok) {
    UsageFailure(context, "the password could not be protected (check the passphrase setting)");
  }
  return ok;
}

// --- Commands --------------------------------------------------------------

void AddCreate(CLI::App& group, HostContext& context) {
  CLI::App* command = group.add_subcommand("create", "Create a task (CreateTask)");
  // The option storage lives in shared_ptrs because CLI binds each option to a variable by
  // reference, and the callback runs after AddCreate has returned.
  auto name = std::make_shared<std::string>();
  auto from = std::make_shared<std::string>();
  command->add_option("NAME", *name, "Name of the new task")->required();
  auto words = std::make_shared<std::string>();
  command->add_option("--from", *from,
                      "Copy the schedule and run-as account of this task (any letter case)");
  CLI::Option* scheduleOption = command->add_option("--schedule", *words, kScheduleHelp);
  SetExample(command,
             "  tsched task create 'Nightly Scan' --schedule 'weekly on Mon,Wed at 02:30'\n"
             "  tsched task create 'Weekend Scan' --from 'Nightly Scan' --schedule "
             "'weekly on Sat,Sun at 04:00'");
  // Every argument is checked before the object is opened, and every permission the run may need
  // is checked before any change. A refused right or a bad name therefore leaves nothing created.
  command->callback([&context, name, from, words, scheduleOption] {
    std::wstring wide;
    std::wstring source;
    if (!TaskNameArgument(context, *name, &wide)) return;
    if (!from->empty() && !TaskNameArgument(context, *from, &source)) return;
    // count() tells an absent --schedule apart from one that was given, even as an empty string,
    // which ScheduleFromWords then judges.
    const bool withSchedule = scheduleOption->count() > 0;
    std::vector<TaskSetting> schedule;
    if (withSchedule && !ScheduleArgument(context, *words, &schedule)) return;
    auto host = ObjectHost::Open(context);
    if (!host || !host->Allowed(L"CreateTask")) return;
    if (withSchedule && !host->Allowed(L"SetPropertiesEx")) return;
    NodePtr whole;
    const VmVariant* sourceTask = nullptr;
    // The source task is looked up before CreateTask runs. An unknown --from name fails with no
    // new task made.
    if (!source.empty()) {
      if (!host->Allowed(L"GetPropertiesEx") || !host->Allowed(L"SetPropertiesEx")) return;
      // PrintOutcome returns void, so "return host->PrintOutcome(...)" reports the gathered errors
      // and ends the callback in one statement.
      if (!ReadWhole(*host, &whole)) return host->PrintOutcome(nullptr, "");
      const std::vector<TaskEntry> tasks = TasksOf(whole.get());
      const TaskEntry* found = FindTask(tasks, source);
      if (found == nullptr) {
        ReportNoSuchTask(*host, source);
        return host->PrintOutcome(nullptr, "");
      }
      sourceTask = found->node;
    }
    VmvList argument(L"");
    argument.Append(VmvString(L"TaskName", wide));
    // FromTask is always sent, and it is empty when no --from was given.
    argument.Append(VmvString(L"FromTask", source));
    if (!Invoke(*host, "CreateTask", &argument, nullptr)) return host->PrintOutcome(nullptr, "");
    // A second write follows only when there is something to copy or schedule. A plain create ends
    // with CreateTask alone.
    if (sourceTask != nullptr || withSchedule) {
      const std::vector<std::string> keys = SettableTaskKeys();
      // The keys copied start as every settable key. With --schedule, the schedule keys are
      // dropped so the words, not the source, decide them.
      std::set<std::string> copied(keys.begin(), keys.end());
      // The words give the whole schedule; the source gives the rest.
      if (withSchedule) {
        for (const std::string& key : ScheduleWordKeys()) copied.erase(key);
      }
      VmvList copy(L"Task");
      if (sourceTask != nullptr) {
        const VmvView view(sourceTask);
        for (std::size_t i = 0; i < view.Count(); ++i) {
          const VmvView child = view.At(i);
          // Children of the source are matched by their UTF-8 name against the copied set. Others,
          // such as the password, are left out here.
          if (copied.count(Utf8(child.Name())) != 0) copy.Append(child.Node());
        }
        // The container keeps the password protected; it travels so.
        const VmvView password = view[L"SCHEDULER_RUNASPASSWORD"];
        // A missing or empty password is not copied. A non-empty one is flagged as encrypted, so
        // it is stored as is rather than protected a second time.
        if (password.Type() == VMV_STRING && *password.String() != L'\0') {
          copy.Append(password.Node());
          copy.Append(VmvBool(L"SCHEDULER_RUNAS_PASSWORD_ENCRYPTED", true));
        }
      }
      AppendSettings(copy, schedule);
      // If this write fails, the new task is deleted again and the errors are printed.
      if (!WriteTask(*host, wide, std::move(copy))) {
        // No task is left behind without the schedule it was asked for.
        const VmvString created(L"", wide);
        Invoke(*host, "DeleteTask", &created, nullptr);
        return host->PrintOutcome(nullptr, "");
      }
    }
    host->PrintOutcome(
        nullptr,
        "created task " + EscapeForTerminal(*name) +
            (source.empty() ? "" : " from " + EscapeForTerminal(*from)) +
            (withSchedule ? " with the schedule " + EscapeForTerminal(*words) : std::string()));
  });
}

void AddDelete(CLI::App& group, HostContext& context) {
  // The description names the object method the command calls.
  CLI::App* command = group.add_subcommand("delete", "Delete a task (DeleteTask)");
  auto name = std::make_shared<std::string>();
  command->add_option("NAME", *name, "Task name (any letter case)")->required();
  SetExample(command, "  tsched task delete 'Nightly Scan'");
  // The stored name from ResolveTaskName, not the typed one, is passed to DeleteTask and printed.
  command->callback([&context, name] {
    std::wstring wide;
    if (!TaskNameArgument(context, *name, &wide)) return;
    auto host = ObjectHost::Open(context);
    if (!host || !host->Allowed(L"DeleteTask")) return;
    std::wstring stored;
    if (!ResolveTaskName(*host, wide, &stored)) return host->PrintOutcome(nullptr, "");
    const VmvString argument(L"", stored);
    Invoke(*host, "DeleteTask", &argument, nullptr);
    host->PrintOutcome(nullptr, "deleted task " + EscapeForTerminal(Utf8(stored)));
  });
}

void AddSet(CLI::App& group, HostContext& context) {
  CLI::App* command =
      group.add_subcommand("set", "Set a task's SCHEDULER_ keys by its path (SetPropertiesEx)");
  auto name = std::make_shared<std::string>();
  auto assignments = std::make_shared<std::vector<std::string>>();
  // The two password flags exclude each other. Either one reads the password through
  // ReadRunAsPassword.
  auto passwordStdin = std::make_shared<bool>(false);
  auto passwordPrompt = std::make_shared<bool>(false);
  auto words = std::make_shared<std::string>();
  command->add_option("NAME", *name, "Task name (any letter case)")->required();
  command->add_option("KEY=VALUE", *assignments,
                      "Keys with or without SCHEDULER_, in any letter case");
  CLI::Option* scheduleOption = command->add_option("--schedule", *words, kScheduleHelp);
  CLI::Option* fromStdin = command->add_flag(
      "--password-stdin", *passwordStdin,
      "Read the run-as password from the first line of standard input (an empty line clears it)");
  command->add_flag("--password", *passwordPrompt, "Ask for the run-as password (echo off)")
      ->excludes(fromStdin);
  std::string keys;
  // The key list in the help is built once from SettableTaskKeys, one indented line per key.
  for (const std::string& key : SettableTaskKeys()) keys += "    " + key + "\n";
  SetExample(
      command,
      "  tsched task set 'Nightly Scan' --schedule 'weekly on Mon,Wed at 02:30' ENABLED=yes\n"
      "  tsched task set 'Nightly Scan' SCHEDULER_SCHEDULETYPE=1 weekly_maskdaysofweek=Mon,Wed"
      " \\\n      'STARTDATE=2027-01-04 02:30' ENABLED=yes\n"
      "  printf '%s\\n' \"$secret\" | tsched task set 'Nightly Scan' RUNASUSER=scanner "
      "--password-stdin\n"
      "Keys:\n" +
          keys +
          "A run-as password is never taken from an argument: use --password-stdin or "
          "--password.\n"
          "--schedule sets every schedule key at once; KEY=VALUE beside it may set the others "
          "(ENABLED, RUNASUSER...), not a key the words set.");
  command->callback(
      [&context, name, assignments, passwordStdin, passwordPrompt, words, scheduleOption] {
        std::wstring wide;
        if (!TaskNameArgument(context, *name, &wide)) return;
        std::vector<TaskSetting> settings;
        std::string error;
        // Malformed KEY=VALUE arguments fail before anything is opened or read.
        if (!ParseTaskSettings(*assignments, &settings, &error))
          return UsageFailure(context, error);
        const bool withSchedule = scheduleOption->count() > 0;
        std::vector<TaskSetting> schedule;
        if (withSchedule) {
          if (!ScheduleArgument(context, *words, &schedule)) return;
          const std::vector<std::string>& scheduleKeys = ScheduleWordKeys();
          // A key given both in the words and as KEY=VALUE is refused. The comparison uses
          // setting.key exactly as ParseTaskSettings left it, against ScheduleWordKeys.
          for (const TaskSetting& setting : settings) {
            if (std::find(scheduleKeys.begin(), scheduleKeys.end(), setting.key) !=
                scheduleKeys.end()) {
              return UsageFailure(context, setting.key +
                                               " is set by --schedule too; give it in the words "
                                               "or leave out --schedule");
            }
          }
        }
        const bool withPassword = *passwordStdin || *passwordPrompt;
        // With no keys, no password and no schedule there is nothing to write, so a usage failure
        // follows instead of an empty write.
        if (settings.empty() && !withPassword && !withSchedule) {
          return UsageFailure(context,
                              "nothing to set: give --schedule, KEY=VALUE arguments or "
                              "--password-stdin");
        }
        if (!context.LoadSettings()) return;  // the pass phrase protects the password
        std::wstring protectedPassword;
        // The password is read before the object is opened, so a prompt or decode failure never
        // reaches the object.
        if (withPassword && !ReadRunAsPassword(context, &protectedPassword)) return;
        auto host = ObjectHost::Open(context);
        if (!host || !host->Allowed(L"SetPropertiesEx")) return;
        std::wstring stored;
        if (!ResolveTaskName(*host, wide, &stored)) return host->PrintOutcome(nullptr, "");
        VmvList node(L"Task");
        // One write: the object applies the schedule whole or not at all.
        AppendSettings(node, schedule);
        AppendSettings(node, settings);
        if (withPassword) {
          // An empty protected text is written without the encrypted flag, which clears the stored
          // password. A non-empty one carries the flag, so the object keeps it as protected text.
          node.Append(VmvString(L"SCHEDULER_RUNASPASSWORD", protectedPassword));
          if (!protectedPassword.empty()) {
            node.Append(VmvBool(L"SCHEDULER_RUNAS_PASSWORD_ENCRYPTED", true));
          }
        }
        // The outcome line below is printed whether or not the write succeeded. Any error entries
        // the write added stay in the host's error list.
        WriteTask(*host, stored, std::move(node));
        const std::size_t count = settings.size();
        std::vector<std::string> parts;
        if (withSchedule) parts.push_back("the schedule");
        if (count > 0) parts.push_back(std::to_string(count) + (count == 1 ? " key" : " keys"));
        if (withPassword) parts.push_back("the run-as password");
        std::string text = "set ";
        for (std::size_t i = 0; i < parts.size(); ++i) {
          // The parts are joined with commas and a final "and". The parts {"the schedule", "2
          // keys", "the run-as password"} give "set the schedule, 2 keys and the run-as password".
          if (i > 0) text += i + 1 == parts.size() ? " and " : ", ";
          text += parts[i];
        }
        host->PrintOutcome(nullptr, text + " of task " + EscapeForTerminal(Utf8(stored)));
      });
}

void AddImport(CLI::App& group, HostContext& context) {
  CLI::App* command = group.add_subcommand(
      "import", "Replace every task with those of a file in the import form (XML or JSON)");
  auto file = std::make_shared<std::string>();
  command->add_option("FILE", *file, "The file, or - for standard input")->required();
  SetExample(command,
             "  tsched task import tasks.xml     # as 'tsched task export' writes it\n"
             "  <businessObject version=\"2.0\"><Tasks>\n"
             "    <Task id=\"Nightly Scan\"><SCHEDULER_SCHEDULETYPE>1</SCHEDULER_SCHEDULETYPE>"
             "</Task>\n"
             "  </Tasks></businessObject>\n"
             "  The JSON form is the node form of 'tsched --json get'. Managed tasks in the file "
             "are skipped;\n  version \"1.0\" files are converted.");
  command->callback([&context, file] {
    if (!context.LoadSettings()) return;  // the schema's folder
    std::string bytes;
    std::string error;
    // Standard input is labelled in words, and a file name is escaped, because it appears in every
    // message below.
    const std::string label = *file == "-" ? "standard input" : EscapeForTerminal(*file);
    if (!ReadDocument(*file, label, kMaxImportBytes, &bytes, &error)) {
      return UsageFailure(context, error);
    }
    // The form is chosen by the first non-blank byte: '<' means XML and '{' means JSON. An empty
    // or all-blank input finds npos and falls to the "neither" message.
    const std::size_t first = bytes.find_first_not_of(" \t\r\n");
    NodePtr data;
    if (first != std::string::npos && bytes[first] == '<') {
      data = XmlToVariant(bytes, label, ContainerSchemaPath(), &error);
    } else if (first != std::string::npos && bytes[first] == '{') {
      nlohmann::ordered_json json;
      std::string reason;
      if (!ParseVariantJson(bytes, &json, &reason)) {
        error = label + " is not valid JSON: " + reason;
      } else {
        data = JsonToVariant(json, &error);
        if (!data) error = label + ": " + error;
      }
    } else {
      error = label + " holds neither XML nor JSON";
    }
    // Whichever branch failed left its reason in error, and data stays null. That reason is
    // escaped before it is shown.
    if (!data) return UsageFailure(context, EscapeForTerminal(error));
    const VmvView root(data.get());
    // Only a list named businessObject is accepted as the root. Anything else is refused before
    // the object is opened.
    if (root.Type() != VMV_LIST || std::wstring_view(root.Name()) != L"businessObject") {
      return UsageFailure(context, label + " holds no business object (its root is '" +
                                       EscapeForTerminal(Utf8(root.Name())) + "')");
    }
    std::size_t count = 0;
    // The count shown counts only tasks not marked managed, matching the help's note that managed
    // tasks are skipped.
    for (const TaskEntry& task : TasksOf(data.get())) count += task.managed ? 0 : 1;
    auto host = ObjectHost::Open(context);
    if (!host || !host->Allowed(L"SetPropertiesEx")) return;
    // The import option travels as the write's option argument, and the whole document is written
    // at the business object path in one call.
    NodePtr option(VmvInt(L"", kImportOption).BuildNewVmVariant());
    host->object().SetPropertiesEx(kBusinessObjectPath, option.get(), data.get(), host->errors());
    host->PrintOutcome(nullptr, "imported " + std::to_string(count) +
                                    (count == 1 ? " task" : " tasks") + " from " + label +
                                    "; the tasks before were replaced");
  });
}

void AddAssign(CLI::App& group, HostContext& context) {
  CLI::App* command = group.add_subcommand(
      "assign", "Assign a task to the agent for a product (SCHEDULER_ACTION_ASSIGN)");
  auto name = std::make_shared<std::string>();
  auto externalId = std::make_shared<std::string>();
  // The type defaults to SCAN, and capture_default_str shows that default in the help.
  auto type = std::make_shared<std::string>("SCAN");
  auto software = std::make_shared<std::string>();
  auto caller = std::make_shared<std::string>();
  command->add_option("NAME", *name, "Task name (any letter case)")->required();
  command->add_option("--external-id", *externalId, "The product's id of the assignment")
      ->required();
  command->add_option("--type", *type, "Task type")->capture_default_str();
  command->add_option("--software-id", *software,
                      "The assigning product module; empty or HOST_CO_2200 for the common module");
  command->add_option("--caller-id", *caller,
                      "The calling business object; needed for the common module only");
  SetExample(
      command,
      "  tsched task assign 'Nightly Scan' --external-id TP-SCAN --software-id HOST_TP_2200\n"
      "  tsched task assign Updater --external-id CO-UPD --type UPDATE --caller-id "
      "BO_GENERAL\n"
      "  While the agent is stopped the assignment is recorded (SCHEDULER_ASSIGN_MISSED 1)\n"
      "  and made when it starts.");
  command->callback([&context, name, externalId, type, software, caller] {
    std::wstring wide;
    std::wstring id;
    std::wstring wideType;
    std::wstring wideSoftware;
    std::wstring wideCaller;
    if (!TaskNameArgument(context, *name, &wide) ||
        !TextArgument(context, *externalId, "external id", &id) ||
        !TextArgument(context, *type, "type", &wideType) ||
        !TextArgument(context, *software, "software id", &wideSoftware) ||
        !TextArgument(context, *caller, "caller id", &wideCaller)) {
      return;
    }
    // These are checked after conversion, so an explicitly empty --type is refused as well.
    if (id.empty() || wideType.empty()) {
      return UsageFailure(context, "--external-id and --type cannot be empty");
    }
    // The object refuses these too (status 1): the ids are joined into the
    // stored assignment records with ";" and ":".
    const std::pair<const char*, const std::wstring*> ids[] = {
        {"--external-id", &id}, {"--software-id", &wideSoftware}, {"--caller-id", &wideCaller}};
    // The first ';' or ':' in any of the three ids fails with the option's name. "A;B" as external
    // id gives "--external-id cannot hold ';'". The cast to char is exact here, because only those
    // two ASCII characters reach it.
    for (const auto& [option, text] : ids) {
      const std::size_t at = text->find_first_of(L";:");
      if (at != std::wstring::npos) {
        return UsageFailure(context, std::string(option) + " cannot hold '" +
                                         static_cast<char>((*text)[at]) +
                                         "': it separates the stored assignment records");
      }
    }
    // The common module is meant when no software id is given or when it equals kCommonSoftwareId
    // in any letter case, for example "host_co_2200".
    const bool common =
        wideSoftware.empty() || platform::EqualsNoCase(wideSoftware, kCommonSoftwareId);
    // The common module requires a caller id and a product module forbids one. Both rules are
    // checked before the object is opened.
    if (common && wideCaller.empty()) {
      return UsageFailure(context,
                          "an assignment for the common module (no --software-id, or "
                          "HOST_CO_2200) needs --caller-id");
    }
    if (!common && !wideCaller.empty()) {
      return UsageFailure(context,
                          "--caller-id is for the common module only; a product module "
                          "assigns with --software-id alone");
    }
    auto host = ObjectHost::Open(context);
    if (!host || !host->Allowed(L"SCHEDULER_ACTION_ASSIGN")) return;
    std::wstring stored;
    if (!ResolveTaskName(*host, wide, &stored)) return host->PrintOutcome(nullptr, "");
    VmvList assignment(L"");
    assignment.Append(VmvString(L"SCHEDULER_EXTERNAL_ID", id));
    assignment.Append(VmvString(L"SCHEDULER_EXTERNAL_TYPE", wideType));
    // Empty optional ids are left out of the assignment instead of being sent as empty strings.
    if (!wideSoftware.empty()) assignment.Append(VmvString(L"SCHEDULER_SOFTWARE_ID", wideSoftware));
    if (!wideCaller.empty()) assignment.Append(VmvString(L"SCHEDULER_CALLER_ID", wideCaller));
    VmvList argument(L"");
    argument.Append(VmvString(L"TaskName", stored));
    // The assignment travels as an unnamed list nested after TaskName in the argument.
    argument.Append(assignment);
    Invoke(*host, "SCHEDULER_ACTION_ASSIGN", &argument, nullptr);
    host->PrintOutcome(nullptr, "assigned task " + EscapeForTerminal(Utf8(stored)) + " to " +
                                    EscapeForTerminal(*externalId));
  });
}

void AddUnassign(CLI::App& group, HostContext& context) {
  CLI::App* command =
      group.add_subcommand("unassign", "Remove a task's assignment (SCHEDULER_ACTION_UNASSIGN)");
  auto name = std::make_shared<std::string>();
  auto externalId = std::make_shared<std::string>();
  command->add_option("NAME", *name, "Task name (any letter case)")->required();
  command->add_option("--external-id", *externalId, "The assignment's external id")->required();
  SetExample(command, "  tsched task unassign 'Nightly Scan' --external-id TP-SCAN");
  // Only the task name and external id are needed. The external id must not be empty, while the
  // task name is resolved to its stored spelling first.
  command->callback([&context, name, externalId] {
    std::wstring wide;
    std::wstring id;
    if (!TaskNameArgument(context, *name, &wide) ||
        !TextArgument(context, *externalId, "external id", &id)) {
      return;
    }
    if (id.empty()) return UsageFailure(context, "--external-id cannot be empty");
    auto host = ObjectHost::Open(context);
    if (!host || !host->Allowed(L"SCHEDULER_ACTION_UNASSIGN")) return;
    std::wstring stored;
    if (!ResolveTaskName(*host, wide, &stored)) return host->PrintOutcome(nullptr, "");
    VmvList argument(L"");
    argument.Append(VmvString(L"TaskName", stored));
    argument.Append(VmvString(L"SCHEDULER_EXTERNAL_ID", id));
    Invoke(*host, "SCHEDULER_ACTION_UNASSIGN", &argument, nullptr);
    host->PrintOutcome(nullptr, "unassigned task " + EscapeForTerminal(Utf8(stored)) + " from " +
                                    EscapeForTerminal(*externalId));
  });
}

void AddCommit(CLI::App& group, HostContext& context) {
  CLI::App* command = group.add_subcommand(
      "commit", "Push every pending task change to the agent (SCHEDULER_ACTION_COMMIT)");
  SetExample(command, "  tsched task commit");
  // No arguments are taken; the action runs with a null argument and the outcome reports its
  // errors.
  command->callback([&context] {
    auto host = ObjectHost::Open(context);
    if (!host || !host->Allowed(L"SCHEDULER_ACTION_COMMIT")) return;
    Invoke(*host, "SCHEDULER_ACTION_COMMIT", nullptr, nullptr);
    host->PrintOutcome(nullptr, "committed the pending changes to the agent");
  });
}

void AddDecryptPassword(CLI::App& app, HostContext& context) {
  CLI::App* command = app.add_subcommand(
      "decrypt-password",
      "Read a protected run-as password from standard input and print it in clear "
      "(DecryptPassword)");
  SetExample(command,
             "  printf '%s\\n' \"$protected\" | tsched decrypt-password\n"
             "  The only command that shows a password in clear; keep its output private.");
  command->callback([&context] {
    std::string line;
    std::string error;
    if (!PromptSecret("Protected password: ", &line, &error)) {
      return UsageFailure(context, error);
    }
    std::wstring text;
    // The messages split by case. No text and no error means nothing was given; otherwise
    // CheckPlainText's reason is shown. A check that fails while leaving the text empty prints an
    // empty reason in parentheses.
    if (!CheckPlainText(line, "protected password", &text, &error) || text.empty()) {
      return UsageFailure(context, text.empty() && error.empty()
                                       ? "no protected password on standard input"
                                       : "not a protected password (" + error + ")");
    }
    // The object is opened read-only, which is enough for DecryptPassword.
    auto host = ObjectHost::Open(context, ObjectHost::Access::kReadOnly);
    if (!host || !host->Allowed(L"DecryptPassword")) return;
    NodePtr answer;
    const VmvString argument(L"", text);
    const bool called = Invoke(*host, "DecryptPassword", &argument, &answer);
    std::string clear;
    // Only a string answer is taken as the clear password. A call that ran but returned none gets
    // an error, so the outcome does not look like success.
    if (answer && answer->type == VMV_STRING && answer->stringValue != nullptr) {
      clear = Utf8(answer->stringValue);
    } else if (called) {
      host->errors().AddError(blframework::kBLErrorInvalidParameter, L"Failed to Decrypt Password");
    }
    // kReveal lets the clear text be printed. It is wiped only after printing.
    host->PrintOutcome(answer.get(), clear + "\n", ObjectHost::Secrets::kReveal);
    Wipe(clear);
    // The answer node's buffer is zeroed in place as well; const_cast is needed because the node
    // exposes it as const.
    if (answer && answer->type == VMV_STRING && answer->stringValue != nullptr) {
      auto* value = const_cast<wchar_t*>(answer->stringValue);
      explicit_bzero(value, std::wcslen(value) * sizeof(wchar_t));
    }
  });
}

void AddDebug(CLI::App& app, HostContext& context) {
  CLI::App* command = app.add_subcommand(
      "debug",
      "Turn the object's detailed debug log on or off (DetailedDebug), for as long as "
      "the process that hosts it runs");
  auto state = std::make_shared<std::string>();
  // IsMember limits STATE to "on" or "off", so the comparison below sees only those two values.
  command->add_option("STATE", *state, "on or off")
      ->required()
      ->check(CLI::IsMember({"on", "off"}));
  SetExample(command, "  tsched debug on");
  command->callback([&context, state] {
    auto host = ObjectHost::Open(context);
    if (!host || !host->Allowed(L"DetailedDebug")) return;
    // "on" becomes true and "off" false as the single bool argument of DetailedDebug.
    const VmvBool argument(L"", *state == "on");
    Invoke(*host, "DetailedDebug", &argument, nullptr);
    host->PrintOutcome(nullptr, "detailed debugging " + *state);
  });
}

}  // namespace

// Registers the seven task subcommands on the given group, each bound to the same HostContext.
void AddTaskWriteCommands(CLI::App& group, HostContext& context) {
  AddCreate(group, context);
  AddDelete(group, context);
  AddSet(group, context);
  AddImport(group, context);
  AddAssign(group, context);
  AddUnassign(group, context);
  AddCommit(group, context);
}

// The tools are added to the top-level app, not to the task group, so they run as "tsched
// decrypt-password" and "tsched debug".
void AddTaskToolCommands(CLI::App& app, HostContext& context) {
  AddDecryptPassword(app, context);
  AddDebug(app, context);
}

}  // namespace tsched
