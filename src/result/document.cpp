#include "result/document.h"
namespace qs {
Segments build_segments(const std::vector<TimeRange>&, double) { return {}; }
JsonValue build_response(const std::string&, const std::vector<TimeRange>&, const AnalysisRange&, const JsonObject&, const DetectionSettings&, const std::optional<AutoTuneResult>&) { return {}; }
JsonValue failure_document(std::string_view) { return {}; }
std::string document_line(const JsonValue&) { return ""; }
void write_document(const JsonValue&) {}
}  // namespace qs
