/* Two trivial kernel entry points for library and kernel lookups. */
#define ORV_KERNEL_ARGS void *a0, void *a1, void *a2, void *a3
__attribute__((visibility("default"))) void noop(ORV_KERNEL_ARGS) {
  (void)a0;
  (void)a1;
  (void)a2;
  (void)a3;
}
__attribute__((visibility("default"))) void other_noop(ORV_KERNEL_ARGS) {
  (void)a0;
  (void)a1;
  (void)a2;
  (void)a3;
}
