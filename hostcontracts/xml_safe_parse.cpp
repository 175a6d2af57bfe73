/*
 * Reads files and parses XML, giving each call its own libxml2 parser context that refuses entity
 * declarations and oversize input. ReadFileBounded checks the file's kind and size before reading
 * it. Parse checks the size again and installs the entity-refusing SAX hooks on a fresh context.
 * It then turns every failure into one labelled error text.
 */
#include "hostcontracts/xml_safe_parse.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include "hostcontracts/xml_errors.h"

namespace xml_safe {
namespace {

// Lives on Parse's stack; the SAX callbacks reach it through the context's _private pointer.
struct ParseState {
  bool entityDeclared = false;
};

// Refuses the document at the first entity declaration, before the entity
// could be registered or expanded (external entities, "billion laughs").
void RefuseEntityDecl(void* context, const xmlChar* /*name*/, int /*type*/,
                      const xmlChar* /*publicId*/, const xmlChar* /*systemId*/,
                      xmlChar* /*content*/) {
  auto* ctxt = static_cast<xmlParserCtxtPtr>(context);
  static_cast<ParseState*>(ctxt->_private)->entityDeclared = true;
  // Stopping here leaves the declaration unexpanded, and Parse then sees the flag and discards
  // whatever was built.
  xmlStopParser(ctxt);
}

void RefuseUnparsedEntityDecl(void* context, const xmlChar* name, const xmlChar* publicId,
                              const xmlChar* systemId, const xmlChar* /*notation*/) {
  RefuseEntityDecl(context, name, 0, publicId, systemId, nullptr);
}

struct CtxtFree {
  void operator()(xmlParserCtxt* ctxt) const { xmlFreeParserCtxt(ctxt); }
};

std::string ErrnoText(int error) { return std::strerror(error); }

}  // namespace

void EnsureInitialised() {
  static std::once_flag once;
  // call_once makes concurrent first callers wait until xmlInitParser has finished.
  std::call_once(once, [] { xmlInitParser(); });
}

int ParseOptions() {
  // No network access and no error or warning output from libxml2 itself, since errors stay in the
  // context. Whitespace-only text nodes are dropped and CDATA sections become plain text.
  return XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOBLANKS |
         XML_PARSE_NOCDATA | XML_PARSE_COMPACT;
}

bool ReadFileBounded(const std::string& path, std::string* bytes, std::string* error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = path + ": cannot open: " + ErrnoText(errno);
    return false;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    *error = path + ": cannot read: " + ErrnoText(errno);
    ::close(fd);
    return false;
  }
  // Only regular files are read, because for other kinds st_size would not bound what read
  // returns.
  if (!S_ISREG(info.st_mode)) {
    *error = path + ": not a regular file";
    ::close(fd);
    return false;
  }
  if (static_cast<std::size_t>(info.st_size) > kMaxDocumentBytes) {
    *error = path + ": file of " + std::to_string(info.st_size) + " bytes exceeds the limit of " +
             std::to_string(kMaxDocumentBytes) + " bytes";
    ::close(fd);
    return false;
  }
  bytes->resize(static_cast<std::size_t>(info.st_size));
  std::size_t done = 0;
  // Reads until st_size bytes have arrived, retrying on EINTR and continuing after short reads;
  // bytes appended after fstat are not read.
  while (done < bytes->size()) {
    const ssize_t n = ::read(fd, bytes->data() + done, bytes->size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = path + ": cannot read: " + ErrnoText(errno);
      ::close(fd);
      return false;
    }
    if (n == 0) break;  // shrank while reading
    done += static_cast<std::size_t>(n);
  }
  // A file that shrank leaves the buffer cut down to what was actually read.
  bytes->resize(done);
  ::close(fd);
  return true;
}

DocPtr Parse(std::string_view bytes, const std::string& label, std::string* error) {
  EnsureInitialised();
  // This bound also keeps the size within the int that xmlCtxtReadMemory takes.
  if (bytes.size() > kMaxDocumentBytes) {
    *error = label + ": document of " + std::to_string(bytes.size()) +
             " bytes exceeds the limit of " + std::to_string(kMaxDocumentBytes) + " bytes";
    return nullptr;
  }
  if (bytes.empty()) {
    *error = label + ": empty document";
    return nullptr;
  }
  std::unique_ptr<xmlParserCtxt, CtxtFree> ctxt(xmlNewParserCtxt());
  if (!ctxt || ctxt->sax == nullptr) {
    *error = label + ": out of memory";
    return nullptr;
  }
  ParseState state;
  ctxt->_private = &state;
  ctxt->sax->entityDecl = RefuseEntityDecl;
  ctxt->sax->unparsedEntityDecl = RefuseUnparsedEntityDecl;
  DocPtr doc(xmlCtxtReadMemory(ctxt.get(), bytes.data(), static_cast<int>(bytes.size()), nullptr,
                               nullptr, ParseOptions()));
  // Checked before well-formedness, since the stopped parser may leave a partial or null document
  // and only a generic error.
  if (state.entityDeclared) {
    const int line = xmlSAX2GetLineNumber(ctxt.get());
    *error = label + ":" + std::to_string(line) +
             ": the document declares an entity; entity declarations are refused";
    return nullptr;
  }
  // A null document, or one the context marked not well formed, is reported with the context's own
  // last error.
  if (!doc || !ctxt->wellFormed) {
    *error = xml_errors::Describe(xmlCtxtGetLastError(ctxt.get()), label);
    return nullptr;
  }
  if (xmlDocGetRootElement(doc.get()) == nullptr) {
    *error = label + ": the document has no root element";
    return nullptr;
  }
  return doc;
}

}  // namespace xml_safe
