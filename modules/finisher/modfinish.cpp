// Module finisher: turns a module's compiled object into the module file
// (still unsigned) and writes the table of the module's exports.
//
// modfinish --name N --object O --source S --body-exports T
//           [--sibling NAME=EXPORTS]... [--align SECTION=N]...
//           --output KO --exports-out EXPORTS
//
// --align states a module's exception to the format's alignment of a section.

#include <cstdio>
#include <string>

#include "finish_module.h"
#include "module_metadata.h"

namespace {

void finish(const finish_options &opt) {
  finish_state st(opt);
  if (!read_file(opt.object, st.object_bytes)) fail("cannot read " + opt.object);
  finish_module(st);
  if (!write_file(opt.output, st.out.write())) fail("cannot write " + opt.output);
  std::string exports = export_table_text(st);
  if (!write_file(opt.exports_out, std::vector<uint8_t>(exports.begin(), exports.end())))
    fail("cannot write " + opt.exports_out);
}

bool parse_options(int argc, char **argv, finish_options &opt) {
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string key = argv[i], value = argv[i + 1];
    if (key == "--name")
      opt.name = value;
    else if (key == "--object")
      opt.object = value;
    else if (key == "--source")
      opt.source = value;
    else if (key == "--body-exports")
      opt.body_exports = value;
    else if (key == "--output")
      opt.output = value;
    else if (key == "--exports-out")
      opt.exports_out = value;
    else if (key == "--sibling" && value.find('=') != std::string::npos)
      opt.siblings.push_back({value.substr(0, value.find('=')), value.substr(value.find('=') + 1)});
    else if (key == "--align" && value.find('=') != std::string::npos) {
      char *end = nullptr;
      unsigned long align = std::strtoul(value.c_str() + value.find('=') + 1, &end, 10);
      if (*end || align == 0 || align > max_section_align || (align & (align - 1))) return false;
      opt.section_aligns[value.substr(0, value.find('='))] = uint32_t(align);
    } else
      return false;
  }
  return argc % 2 == 1 && !opt.name.empty() && !opt.object.empty() && !opt.source.empty() &&
         !opt.body_exports.empty() && !opt.output.empty() && !opt.exports_out.empty();
}

}  // namespace

int main(int argc, char **argv) {
  finish_options opt;
  if (!parse_options(argc, argv, opt)) {
    std::fprintf(stderr,
                 "usage: modfinish --name N --object O --source S --body-exports T "
                 "[--sibling NAME=EXPORTS]... [--align SECTION=N]... --output KO --exports-out EXPORTS\n");
    return 2;
  }
  try {
    finish(opt);
  } catch (const finish_failure &f) {
    std::fprintf(stderr, "modfinish: %s: %s\n", opt.name.c_str(), f.message.c_str());
    std::remove(opt.output.c_str());
    return 1;
  }
  return 0;
}
