from django.urls import path

from . import books_views, views

urlpatterns = [
    path("", views.till_page, name="till"),
    path("productos/", views.till_products, name="till-products"),
    path("precios/", views.till_prices, name="till-prices"),
    path("catalogo/", views.till_catalogue, name="till-catalogue"),
    path("sw.js", views.till_worker, name="till-worker"),
    path("cobrar/", views.till_sell, name="till-sell"),
    path("cobrar/<str:key>/", views.till_sale_stored, name="till-sale-stored"),
    path("recibo/<int:pk>/", views.till_receipt, name="till-receipt"),
    path("cierre/", views.day_close, name="day-close"),
    path("libros/", books_views.books_index, name="books"),
    path("libros/ventas/", books_views.sales_book, name="sales-book"),
    path("libros/compras/", books_views.purchases_book, name="purchases-book"),
]
