import os

from django.core.exceptions import ImproperlyConfigured
from django.core.wsgi import get_wsgi_application

os.environ.setdefault("DJANGO_SETTINGS_MODULE", "shop.settings")
application = get_wsgi_application()

from django.conf import settings  # noqa: E402  (configured by the line above)

# Sessions, logins and forms are signed with the secret key: a shop served with the one in the
# source code would let anyone forge them.
if not settings.DEBUG and settings.SECRET_KEY == settings.DEVELOPMENT_SECRET_KEY:
    raise ImproperlyConfigured("set SHOP_SECRET_KEY to a long random text: with debug off the shop is not served "
                               "with the development secret key")

# Everything the shop loads once (its URLs, views, admin and models) is moved out of the garbage
# collector's way, so that a full collection in a worker walks only what requests leave, not the
# whole application, which costs the request it falls in more than the request itself. Django
# imports the URL configuration on the first request; it is imported here.
import gc  # noqa: E402
from django.urls import get_resolver  # noqa: E402

get_resolver().url_patterns  # noqa: B018  (imports every view and the admin)
gc.freeze()
