// What an XML request for POHODA or PAMICA may ask of the program on this
// computer: plain XML in Windows-1250, none of the elements that send,
// print to a device, lock or delete, and no print request but one safe PDF
// export whose file lands in the job folder and comes back in the response.
#pragma once

#include <string>

#include "core/error.h"

namespace korvel::app {

// The text that a print request writes where the job's PDF goes.
inline constexpr const char* kXMLPDFPlaceholder = "{{KORVEL_PDF_OUT}}";

// Vets request (Windows-1250 bytes as the service sent them) and answers in
// out the bytes to write as "request.xml": the very bytes that came in, or
// for the one accepted print form the bytes with pdfPath (the job's
// "report.pdf") in place of the placeholder. Every refusal begins "xml: ".
core::Error prepareXMLRequest(const std::string& request, const std::string& pdfPath, std::string& out);

}  // namespace korvel::app
