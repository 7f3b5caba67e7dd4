// What the module imports from the page beyond the system's calls, told to
// the linker so that nothing else is left undefined unnoticed: web/tamrel.js
// gives the functions themselves.
mergeInto(LibraryManager.library, {
  tamrel_read_more: function () {},
});
