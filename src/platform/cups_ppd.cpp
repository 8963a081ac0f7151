#include "platform/cups.h"

#include <string_view>

namespace platform {

// cups-filters' generic PDF driver wraps each job in PJL, which the intake
// refuses; this PPD names PDF as the printer's own language instead. A PDF
// job therefore reaches the socket unchanged, and the other kinds reach it
// through cups-filters: text/plain -> texttopdf, images -> imagetopdf
// (application/vnd.cups-pdf, accepted as it stands), PostScript -> gstopdf.
// cupsSNMPSupplies False: the socket backend would otherwise ask the device
// for its supply levels by SNMP before connecting, and on 127.0.0.1 nothing
// answers, so every job waited seconds for the query to time out.
std::string_view passthrough_ppd() {
  static constexpr std::string_view kPpd = R"PPD(*PPD-Adobe: "4.3"
*FormatVersion: "4.3"
*FileVersion: "1.0"
*LanguageVersion: English
*LanguageEncoding: ISOLatin1
*PCFileName: "QUORVEL.PPD"
*Manufacturer: "Quorvel"
*Product: "(Quorvel PDF)"
*ModelName: "Quorvel PDF"
*ShortNickName: "Quorvel PDF"
*NickName: "Quorvel PDF"
*PSVersion: "(3010.000) 0"
*LanguageLevel: "3"
*ColorDevice: True
*DefaultColorSpace: RGB
*FileSystem: False
*Throughput: "1"
*LandscapeOrientation: Plus90
*TTRasterizer: Type42
*cupsVersion: 2.4
*cupsSNMPSupplies: False
*cupsFilter2: "application/pdf application/pdf 0 -"
*cupsFilter2: "application/vnd.cups-pdf application/pdf 0 -"
*OpenUI *PageSize/Media Size: PickOne
*OrderDependency: 10 AnySetup *PageSize
*DefaultPageSize: A4
*PageSize A4/A4: "<</PageSize[595 842]>>setpagedevice"
*PageSize Letter/Letter: "<</PageSize[612 792]>>setpagedevice"
*CloseUI: *PageSize
*OpenUI *PageRegion: PickOne
*OrderDependency: 10 AnySetup *PageRegion
*DefaultPageRegion: A4
*PageRegion A4/A4: "<</PageSize[595 842]>>setpagedevice"
*PageRegion Letter/Letter: "<</PageSize[612 792]>>setpagedevice"
*CloseUI: *PageRegion
*DefaultImageableArea: A4
*ImageableArea A4/A4: "0 0 595 842"
*ImageableArea Letter/Letter: "0 0 612 792"
*DefaultPaperDimension: A4
*PaperDimension A4/A4: "595 842"
*PaperDimension Letter/Letter: "612 792"
)PPD";
  return kPpd;
}

bool ppd_skips_snmp_query(std::string_view ppd) {
  return ppd.find("\n*cupsSNMPSupplies: False") != std::string_view::npos;
}

}  // namespace platform
