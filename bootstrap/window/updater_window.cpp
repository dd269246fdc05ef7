// placeholder, replaced by the window implementation
namespace mossgate {}
