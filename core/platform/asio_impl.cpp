// The one translation unit that compiles Asio (BOOST_ASIO_SEPARATE_COMPILATION is a public
// definition of bw_core_platform, so every user of Asio links against this).
#include <boost/asio/impl/src.hpp>
