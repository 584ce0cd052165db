// keeps the library non-empty until implementations land
