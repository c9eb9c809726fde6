// A module that needs the carried library, as the OCR module needs ONNX Runtime.
extern "C" int vel_carried_answer();

extern "C" __attribute__((visibility("default"))) int vel_module_answer() { return vel_carried_answer() + 1; }
