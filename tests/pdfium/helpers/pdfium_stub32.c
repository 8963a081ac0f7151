/* Stands in for a PDFium build that lacks entry 33 (FPDF_ImportNPagesToOne)
   and everything after it. Never called: the load stops at the lookup. */
#define STUB(name) void name(void) {}
STUB(FPDF_InitLibrary) STUB(FPDF_LoadMemDocument64) STUB(FPDF_GetLastError)
STUB(FPDF_CloseDocument) STUB(FPDF_CreateNewDocument) STUB(FPDF_GetPageCount)
STUB(FPDF_LoadPage) STUB(FPDF_ClosePage) STUB(FPDF_GetPageWidthF) STUB(FPDF_GetPageHeightF)
STUB(FPDFPage_New) STUB(FPDFPage_GetRotation) STUB(FPDFPage_GetCropBox) STUB(FPDFPage_GetMediaBox)
STUB(FPDFPage_SetCropBox) STUB(FPDFPage_SetMediaBox) STUB(FPDFPage_InsertObject)
STUB(FPDFPage_GenerateContent) STUB(FPDFBitmap_CreateEx) STUB(FPDFBitmap_FillRect)
STUB(FPDFBitmap_Destroy) STUB(FPDF_RenderPageBitmap) STUB(FPDFPageObj_CreateNewPath)
STUB(FPDFPath_MoveTo) STUB(FPDFPath_LineTo) STUB(FPDFPath_BezierTo) STUB(FPDFPath_Close)
STUB(FPDFPath_SetDrawMode) STUB(FPDFPageObj_SetFillColor) STUB(FPDFPageObj_NewImageObj)
STUB(FPDFImageObj_SetBitmap) STUB(FPDFImageObj_SetMatrix)
