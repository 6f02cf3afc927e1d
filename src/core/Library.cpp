// Placeholder translation unit so that libmpls.so exists before the generated units do.
namespace Mpls {
int libraryAnchor = 0;
}
