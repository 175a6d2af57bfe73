// tsched get|set|batch|invoke|contract|allowed: the framework's calls of the
// business object, one subcommand each.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "host/host_context.h"
#include "host/object_host.h"
#include "host/task_xml.h"
#include "host/variant_json.h"
#include "hostcontracts/vmv_builder.h"
#include "hostcontracts/vmv_view.h"
#include "platform/codepage.h"

namespace tsched {
namespace {

using NodePtr = VmVariantHelper::AutoPtr<VmVariant>;
using nlohmann::ordered_json;

// The option node that makes a write an import.
constexpr std::int32_t kImportOption = 928;

// Reads the data of `source` ("-" or empty: standard input) into *bytes, at
// most kMaxDocumentBytes. Only regular files are read: a FIFO or a device
// would block or never end. Prints the reason and returns false otherwise.
bool ReadSource(const std::string& source, std::string* bytes) {
  // Standard input goes through ReadBoundedInput, so while the service runs the command the bytes
  // come from its client; a longer input fails there with the limit in the message.
  std::string error;
  if (source.empty() || source == "-") {
    if (!ReadBoundedInput(std::cin, kMaxDocumentBytes, bytes, &error)) {
      std::cerr << "tsched: standard input: " << error << "\n";
      return false;
    }
    return true;
  }
  // O_NONBLOCK keeps open from waiting on a FIFO with no writer, and O_NOCTTY keeps a terminal
  // from becoming the controlling one; the type is then checked on the open descriptor, so what is
  // checked is what is read.
  const int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    std::cerr << "tsched: cannot read " << EscapeForTerminal(source) << ": " << std::strerror(errno)
              << "\n";
    return false;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    std::cerr << "tsched: " << EscapeForTerminal(source) << " is not a regular file\n";
    return false;
  }
  bytes->clear();
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    // A read interrupted by a signal is tried again rather than taken as a failure.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      const int readError = errno;
      ::close(fd);
      std::cerr << "tsched: cannot read " << EscapeForTerminal(source) << ": "
                << std::strerror(readError) << "\n";
      return false;
    }
    if (got == 0) break;
    bytes->append(buffer, static_cast<std::size_t>(got));
    // Checked after each append, so up to one buffer past the limit is read before the refusal;
    // the message shows kMaxDocumentBytes >> 20, that is 16.
    if (bytes->size() > kMaxDocumentBytes) {
      ::close(fd);
      std::cerr << "tsched: " << EscapeForTerminal(source) << " is larger than "
                << (kMaxDocumentBytes >> 20) << " MiB\n";
      return false;
    }
  }
  ::close(fd);
  return true;
}

// Refuses what nests too deep while it reads, so a document of brackets
// costs no memory.
bool ParseJson(const std::string& text, ordered_json* out, std::string* error) {
  return ParseVariantJson(text, out, error);
}

// Data for a write: XML in the container's own form when it starts with
// '<', JSON (either form of variant_json.h) otherwise.
NodePtr ParseData(const std::string& bytes, const std::string& label, std::string* error) {
  // The first non-blank byte picks the form: "  <Task..." goes to XML, "{" or anything else to
  // JSON, and input of only spaces, tabs and line ends is refused as no data.
  const auto first = bytes.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) {
    *error = label + ": no data";
    return NodePtr();
  }
  if (bytes[first] == '<') return XmlToVariant(bytes, label, ContainerSchemaPath(), error);
  ordered_json json;
  std::string reason;
  if (!ParseJson(bytes, &json, &reason)) {
    *error = label + ": " + reason;
    return NodePtr();
  }
  // label names the source in every message, "standard input" or the file name.
  NodePtr node = JsonToVariant(json, &reason);
  if (!node) *error = label + ": " + reason;
  return node;
}

// A new option node, an unnamed int holding kImportOption, owned by the returned pointer.
NodePtr ImportOption() { return NodePtr(VmvInt(L"", kImportOption).BuildNewVmVariant()); }

// A node as plain JSON for people: a list whose elements have distinct names
// becomes an object, any other list an array, a named scalar at the top
// {"name": value}; attributes appear as "@name".
ordered_json PlainJson(const VmVariant* node, bool top) {
  const VmvView view(node);
  ordered_json value;
  switch (view.Type()) {
    case VMV_BOOL:
      value = view.Bool();
      break;
    case VMV_INT:
      value = view.Int();
      break;
    case VMV_STRING:
      value = platform::WideToUtf8(view.String());
      break;
    case VMV_LIST: {
      // A list counts as named only while every child has a non-empty name seen once; an empty
      // list without attributes is therefore an empty array, while one with attributes becomes an
      // object.
      bool named = view.Count() > 0 || node->attributeCount > 0;
      ordered_json object = ordered_json::object();
      for (std::size_t i = 0; named && i < view.Count(); ++i) {
        const std::string name = platform::WideToUtf8(view.At(i).Name());
        named = !name.empty() && !object.contains(name);
        // A placeholder that catches a repeated name; it is overwritten below.
        if (named) object[name] = nullptr;
      }
      if (named) {
        for (std::uint32_t i = 0; i < node->attributeCount; ++i) {
          // Attributes go first, each as "@name", then the children in their order.
          object["@" + platform::WideToUtf8(node->attributes[i].name)] =
              PlainJson(&node->attributes[i], false);
        }
        for (std::size_t i = 0; i < view.Count(); ++i) {
          object[platform::WideToUtf8(view.At(i).Name())] = PlainJson(view.At(i).Node(), false);
        }
        value = std::move(object);
      } else {
        // Example: children A=1 and A=2 give [{"A": 1}, {"A": 2}], and an unnamed child appears
        // bare, as in [1, {"B": 2}].
        value = ordered_json::array();
        for (std::size_t i = 0; i < view.Count(); ++i) {
          const VmVariant* item = view.At(i).Node();
          const std::string name = platform::WideToUtf8(view.At(i).Name());
          if (name.empty()) {
            value.push_back(PlainJson(item, false));
          } else {
            value.push_back(ordered_json{{name, PlainJson(item, false)}});
          }
        }
      }
      break;
    }
    default:
      // Any other type leaves value as JSON null.
      break;
  }
  // Only the top node wraps a scalar in its name: an int named Count with value 3 prints {"Count":
  // 3}; below the top, the parent's object key or array entry carries the name.
  if (top && view.Type() != VMV_LIST && *view.Name() != L'\0') {
    return ordered_json{{platform::WideToUtf8(view.Name()), std::move(value)}};
  }
  return value;
}

std::string Dump(const ordered_json& json) {
  // Two-space indent, non-ASCII kept as it is, and invalid UTF-8 replaced instead of throwing.
  return json.dump(2, ' ', false, ordered_json::error_handler_t::replace) + "\n";
}

// --- get ---

void RunGet(HostContext& context, const std::string& path) {
  // Opened for reading only; the command ends quietly here when Open fails or Allowed answers
  // false.
  std::unique_ptr<ObjectHost> host = ObjectHost::Open(context, ObjectHost::Access::kReadOnly);
  if (!host || !host->Allowed(L"GetPropertiesEx")) return;
  NodePtr result;
  host->object().GetPropertiesEx(platform::Utf8ToWide(path).c_str(), nullptr, result.out(),
                                 host->errors());
  std::string text;
  // With --json the text stays empty and PrintOutcome gets only the node; a null result also
  // leaves no text.
  if (!context.jsonOutput && result) {
    // The shown form comes from WithoutPasswords; result itself is what PrintOutcome receives.
    const NodePtr shown = ObjectHost::WithoutPasswords(result.get());
    std::string error;
    if (!VariantToXml(shown.get(), ContainerSchemaPath(), &text, &error)) {
      // Not every answer is an XML element (an unnamed list, say).
      text = Dump(VariantToOrderedJson(shown.get()));
    }
  }
  host->PrintOutcome(result.get(), text);
}

// --- set ---

void RunSet(HostContext& context, const std::string& path, const std::string& source, bool import) {
  std::string bytes;
  // The data is read before the object is hosted, so unreadable input ends with exit 2 and no host
  // is opened.
  if (!ReadSource(source, &bytes)) {
    context.exitCode = 2;
    return;
  }
  std::unique_ptr<ObjectHost> host = ObjectHost::Open(context);
  if (!host || !host->Allowed(L"SetPropertiesEx")) return;
  std::string error;
  // Parsed after Allowed, so a refused call ends the command before the data is looked at;
  // malformed data exits 2.
  const NodePtr data =
      ParseData(bytes, source.empty() || source == "-" ? "standard input" : source, &error);
  if (!data) {
    std::cerr << "tsched: " << EscapeForTerminal(error) << "\n";
    context.exitCode = 2;
    return;
  }
  // Without --import no option node is passed (null).
  const NodePtr options = import ? ImportOption() : NodePtr();
  host->object().SetPropertiesEx(platform::Utf8ToWide(path).c_str(), options.get(), data.get(),
                                 host->errors());
  // The outcome line names the path; what SetPropertiesEx put in host->errors() is left to
  // PrintOutcome.
  host->PrintOutcome(nullptr, (import ? "imported into " : "written to ") + path);
}

// --- batch ---

struct BatchLine {
  // number is the 1-based line in the input, blank lines counted, for messages.
  int number = 0;
  std::string path;
  NodePtr data;
  bool import = false;
};

// Reads every line before anything is written, so that a malformed one
// changes nothing. Prints the first fault with its line number.
bool ParseBatch(const std::string& bytes, std::vector<BatchLine>* lines) {
  std::size_t start = 0;
  int number = 0;
  while (start < bytes.size()) {
    std::size_t end = bytes.find('\n', start);
    if (end == std::string::npos) end = bytes.size();
    const std::string text = bytes.substr(start, end - start);
    // Past the newline; a last line without one ends the loop, since end then equals the size.
    start = end + 1;
    ++number;
    // Blank lines are skipped but still counted, so the numbers match the input.
    if (text.find_first_not_of(" \t\r") == std::string::npos) continue;
    // fail prints the reason with the current line's number and returns false, so each check ends
    // the parse at its first fault.
    auto fail = [number](const std::string& reason) {
      std::cerr << "tsched: line " << number << ": " << EscapeForTerminal(reason) << "\n";
      return false;
    };
    ordered_json json;
    std::string error;
    if (!ParseJson(text, &json, &error)) return fail(error);
    // A line must be a JSON object; an array or a bare value is refused.
    if (!json.is_object()) return fail("expected {\"path\": ..., \"data\": ...}");
    BatchLine line;
    line.number = number;
    for (const auto& [key, value] : json.items()) {
      if (key == "path") {
        if (!value.is_string() || value.get<std::string>().empty()) {
          return fail("\"path\" must be a non-empty text");
        }
        line.path = value.get<std::string>();
      } else if (key == "data") {
        line.data = JsonToVariant(value, &error);
        if (!line.data) return fail("data: " + error);
      } else if (key == "import") {
        if (!value.is_boolean()) return fail("\"import\" must be true or false");
        line.import = value.get<bool>();
      } else {
        return fail("unknown member \"" + key + "\" (path, data, import)");
      }
    }
    // Both path and data are needed; import defaults to false.
    if (line.path.empty()) return fail("\"path\" is missing");
    if (!line.data) return fail("\"data\" is missing");
    lines->push_back(std::move(line));
  }
  return true;
}

void RunBatch(HostContext& context, const std::string& source, bool noCommit) {
  std::string bytes;
  std::vector<BatchLine> lines;
  // Every line is parsed before the object is hosted, so a fault anywhere exits 2 with nothing
  // written.
  if (!ReadSource(source, &bytes) || !ParseBatch(bytes, &lines)) {
    context.exitCode = 2;
    return;
  }
  std::unique_ptr<ObjectHost> host = ObjectHost::Open(context);
  if (!host) return;
  // All three calls of the bracket are checked first, so a refusal stops before
  // SetPropertiesBeginEx opens it.
  for (const wchar_t* call : {L"SetPropertiesBeginEx", L"SetPropertiesEx", L"SetPropertiesEndEx"}) {
    if (!host->Allowed(call)) return;
  }
  blframework::BLErrorList& errors = host->errors();
  std::uint64_t handle = 0;
  // handle is set by SetPropertiesBeginEx and given back to SetPropertiesEndEx.
  host->object().SetPropertiesBeginEx(&handle, errors);
  std::size_t written = 0;
  // When SetPropertiesBeginEx fails, nothing is written and the bracket is not ended; the outcome
  // then reads "0 of N writes done".
  if (errors.empty()) {
    for (const BatchLine& line : lines) {
      const NodePtr options = line.import ? ImportOption() : NodePtr();
      host->object().SetPropertiesEx(platform::Utf8ToWide(line.path).c_str(), options.get(),
                                     line.data.get(), errors);
      // errors is shared by the whole bracket, so the first failing write stops the loop and
      // written counts only the lines before it: with five lines and the third refused, "2 of 5
      // writes done".
      if (!errors.empty()) {
        std::cerr << "tsched: line " << line.number << " (" << EscapeForTerminal(line.path)
                  << ") failed; the lines after it were not written\n";
        break;
      }
      ++written;
    }
    // Ended also after a failure: what was written stays written.
    host->object().SetPropertiesEndEx(&handle, !noCommit, errors);
  }
  host->PrintOutcome(nullptr, std::to_string(written) + " of " + std::to_string(lines.size()) +
                                  " writes done; " + (noCommit ? "not committed" : "committed"));
}

// --- invoke ---

void RunInvoke(HostContext& context, const std::string& method, const std::string& argument,
               bool argumentGiven) {
  // text holds the argument itself unless it is "-"; then it holds the bytes of standard input, at
  // most kMaxDocumentBytes.
  std::string text = argument;
  if (argumentGiven && argument == "-" && !ReadSource("-", &text)) {
    context.exitCode = 2;
    return;
  }
  NodePtr args;
  // No ARGS means a null argument; a given one must be JSON, so a bare text needs its own quotes,
  // as in '"Nightly"'.
  if (argumentGiven) {
    ordered_json json;
    std::string error;
    if (!ParseJson(text, &json, &error) || !(args = JsonToVariant(json, &error))) {
      std::cerr << "tsched: the argument: " << EscapeForTerminal(error) << "\n";
      context.exitCode = 2;
      return;
    }
  }
  std::unique_ptr<ObjectHost> host = ObjectHost::Open(context);
  // Allowed is asked with the method's own name.
  if (!host || !host->Allowed(platform::Utf8ToWide(method))) return;
  NodePtr result;
  host->object().InvokeMethod(method.c_str(), args.get(), result.out(), host->errors());
  // The one answer that is a clear password on purpose.
  const bool reveal = method == "DecryptPassword";
  std::string human = "done";
  if (result) {
    // For DecryptPassword the result is shown whole and PrintOutcome is told to reveal it; any
    // other result is shown through WithoutPasswords and masked.
    const NodePtr shown = reveal ? NodePtr() : ObjectHost::WithoutPasswords(result.get());
    // top is true, so a scalar answer keeps its name.
    human = Dump(PlainJson(reveal ? result.get() : shown.get(), true));
  }
  host->PrintOutcome(result.get(), human,
                     reveal ? ObjectHost::Secrets::kReveal : ObjectHost::Secrets::kMask);
}

// --- contract ---

void RunContract(HostContext& context, const std::string& type) {
  std::unique_ptr<ObjectHost> host = ObjectHost::Open(context, ObjectHost::Access::kReadOnly);
  if (!host || !host->Allowed(L"GetBusinessObjectContract")) return;
  NodePtr result;
  host->object().GetBusinessObjectContract(platform::Utf8ToWide(type).c_str(), result.out(),
                                           host->errors());
  const VmvView view(result.get());
  // A text contract, such as a schema, prints as it is; any other node prints as JSON.
  host->PrintOutcome(result.get(), view.Type() == VMV_STRING
                                       ? platform::WideToUtf8(view.String())
                                       : Dump(VariantToOrderedJson(result.get())));
}

// --- allowed ---

void RunAllowed(HostContext& context, std::int32_t userType, const std::string& action) {
  std::unique_ptr<ObjectHost> host = ObjectHost::Open(context, ObjectHost::Access::kReadOnly);
  if (!host || !host->Allowed(L"IsActionAllowedForUserType")) return;
  int allowed = 0;
  // The number is cast to the framework's user type as given; no range is checked here.
  const long status =
      host->object().IsActionAllowedForUserType(static_cast<blframework::tagEP_USER_TYPE>(userType),
                                                platform::Utf8ToWide(action).c_str(), &allowed);
  // A non-zero status means no answer at all, reported with exit 1 and without PrintOutcome.
  if (status != 0) {
    std::cerr << "tsched: the object gave no answer (status " << status << ")\n";
    context.exitCode = 1;
    return;
  }
  // The answer is wrapped in a bool node named allowed, so --json has a node to print.
  const NodePtr answer(VmvBool(L"allowed", allowed != 0).BuildNewVmVariant());
  host->PrintOutcome(answer.get(), allowed != 0 ? "allowed" : "refused");
  // A refusal also exits 1, so scripts can test the answer by the exit code.
  if (allowed == 0) context.exitCode = 1;
}

constexpr const char* kDataFooter = R"(Data (FILE, or standard input when FILE is - or left out):
  XML in the container's own form, when it starts with '<':
    <Task id="Nightly"><SCHEDULER_ENABLED>1</SCHEDULER_ENABLED>...</Task>
    <businessObject version="2.0"><Tasks>...</Tasks></businessObject>
  or JSON, a node {"name", "type": "empty|bool|int|string|list", "value", "attributes"}
  or an object read as a list of named children:
    {"name": "SCHEDULER_ENABLED", "type": "int", "value": 1}
At most 16 MiB; only regular files and standard input are read.
Example:
  tsched set '/businessObject/Tasks/Task[@id="Nightly"]' task.xml)";

constexpr const char* kBatchFooter =
    R"(Input (FILE, or standard input when FILE is - or left out): one JSON object a line,
  {"path": PATH, "data": DATA, "import": false}
where DATA is a node or an object as for `tsched set` (JSON only) and "import"
may be left out. Every line is checked before anything is written; a line the
object refuses stops the batch, and the bracket is still ended (committed
unless --no-commit). Example:
  printf '%s\n' '{"path": "/businessObject/Tasks/Task[@id=\"A\"]/SCHEDULER_ENABLED", "data": {"name": "SCHEDULER_ENABLED", "type": "int", "value": 0}}' | tsched batch)";

constexpr const char* kInvokeFooter =
    R"(ARGS is JSON: a node {"name", "type", "value", "attributes"}, an object read as a
list of named children, or a bare text, number or true/false; - reads it from
standard input (use that for anything secret). Examples:
  tsched invoke CreateTask '{"TaskName": "Nightly", "FromTask": ""}'
  tsched invoke CheckTaskExists '"Nightly"'
  tsched --json invoke GetTaskNameList
  tsched invoke DeleteTask '"Nightly"')";

}  // namespace

void AddFrameworkCommands(CLI::App& app, HostContext& context) {
  // Owned by the callbacks, which outlive parsing.
  auto path = std::make_shared<std::string>("/businessObject");
  CLI::App* get =
      app.add_subcommand("get", "Read the business object's data by path (GetPropertiesEx)");
  // PATH is optional; the default /businessObject is what get reads when it is left out.
  get->add_option("PATH", *path, "Property path (default /businessObject)");
  get->footer(
      "Prints XML in the container's form (with --json the variant node in the envelope);\n"
      "run-as passwords show as ********. Example:\n"
      "  tsched get '/businessObject/Tasks/Task[@id=\"Nightly\"]'");
  get->callback([&context, path] { RunGet(context, *path); });

  auto setPath = std::make_shared<std::string>();
  auto setSource = std::make_shared<std::string>();
  auto setImport = std::make_shared<bool>(false);
  CLI::App* set = app.add_subcommand("set", "Write data by path (SetPropertiesEx)");
  set->add_option("PATH", *setPath, "Property path")->required();
  // An empty FILE and "-" both mean standard input, as ReadSource decides.
  set->add_option("FILE", *setSource, "Data file, - for standard input (the default)");
  set->add_flag("--import", *setImport, "Import the data (the import option 928)");
  set->footer(kDataFooter);
  set->callback([&context, setPath, setSource, setImport] {
    RunSet(context, *setPath, *setSource, *setImport);
  });

  auto batchSource = std::make_shared<std::string>();
  auto noCommit = std::make_shared<bool>(false);
  CLI::App* batch = app.add_subcommand(
      "batch", "Several writes in one bracket (SetPropertiesBeginEx ... SetPropertiesEndEx)");
  batch->add_option("FILE", *batchSource, "JSON lines, - for standard input (the default)");
  batch->add_flag("--no-commit", *noCommit, "End the bracket without committing");
  batch->footer(kBatchFooter);
  batch->callback(
      [&context, batchSource, noCommit] { RunBatch(context, *batchSource, *noCommit); });

  auto method = std::make_shared<std::string>();
  auto argument = std::make_shared<std::string>();
  CLI::App* invoke =
      app.add_subcommand("invoke", "Call a method or action of the object (InvokeMethod)");
  invoke->add_option("METHOD", *method, "Method or action name, e.g. CreateTask")->required();
  // The option is kept so the callback can tell ARGS left out from ARGS given as an empty text:
  // count() is the number of times it was given.
  CLI::Option* argumentOption =
      invoke->add_option("ARGS", *argument, "The argument as JSON, - for standard input");
  invoke->footer(kInvokeFooter);
  invoke->callback([&context, method, argument, argumentOption] {
    RunInvoke(context, *method, *argument, argumentOption->count() > 0);
  });

  auto type = std::make_shared<std::string>("PROPERTIES");
  CLI::App* contract = app.add_subcommand(
      "contract", "Print the object's contract, its schema (GetBusinessObjectContract)");
  contract->add_option("TYPE", *type, "Contract type (default PROPERTIES)");
  contract->footer("Example:\n  tsched contract > TaskSchedulerBL.xsd");
  contract->callback([&context, type] { RunContract(context, *type); });

  auto userType = std::make_shared<std::int32_t>(0);
  auto action = std::make_shared<std::string>();
  CLI::App* allowed = app.add_subcommand(
      "allowed", "Whether a user type may call an action (IsActionAllowedForUserType)");
  // USERTYPE is read as a 32-bit int; the help names two values, and others pass through
  // unchanged.
  allowed->add_option("USERTYPE", *userType, "User type: 0 default, 65536 limited")->required();
  allowed->add_option("ACTION", *action, "Method or action name")->required();
  allowed->footer(
      "Prints allowed (exit 0) or refused (exit 1). Example:\n"
      "  tsched allowed 65536 SCHEDULER_ACTION_LOOKUP_TASK");
  allowed->callback([&context, userType, action] { RunAllowed(context, *userType, *action); });
}

}  // namespace tsched
