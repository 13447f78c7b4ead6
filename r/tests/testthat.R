library(testthat)
library(nalvo)

test_check("nalvo")
