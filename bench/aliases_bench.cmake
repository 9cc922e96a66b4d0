# The real caller-alias list and storage library under a scratch device root.
target_link_libraries(${name} PRIVATE storage benchsupport)
